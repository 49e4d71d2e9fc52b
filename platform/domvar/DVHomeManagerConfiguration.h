// How a home manager is made: option bits, cache policy, whether its loading is discretionary
// and the operation queue its delegates are called on.
#pragma once

#include <cstdint>
#include <memory>

#include "fundra/FKOperationQueue.h"

class DVHomeManagerConfiguration {
  public:
    virtual ~DVHomeManagerConfiguration() = default;
    uint64_t options() const { return options_; }
    int64_t cachePolicy() const { return cachePolicy_; }
    bool isDiscretionary() const { return discretionary_; }
    // The queue of the delegate callbacks; a new serial queue when none is given.
    const std::shared_ptr<FKOperationQueue>& delegateQueue() const { return delegateQueue_; }

  protected:
    uint64_t options_ = 0;
    int64_t cachePolicy_ = 0;
    bool discretionary_ = false;
    std::shared_ptr<FKOperationQueue> delegateQueue_;
};

class DVMutableHomeManagerConfiguration : public DVHomeManagerConfiguration {
  public:
    static std::shared_ptr<DVMutableHomeManagerConfiguration> initWithOptions(uint64_t options,
                                                                              int64_t cachePolicy) {
        auto c = std::make_shared<DVMutableHomeManagerConfiguration>();
        c->options_ = options;
        c->cachePolicy_ = cachePolicy;
        return c;
    }
    void setDiscretionary(bool v) { discretionary_ = v; }
    void setDelegateQueue(std::shared_ptr<FKOperationQueue> q) { delegateQueue_ = std::move(q); }
};
