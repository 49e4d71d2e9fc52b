// The extension's principal object: hands every intent transaction to one kept handler and stops
// read playback when a transaction ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "purposa/PUExtension.h"
#include "system/Log.h"

class IntentHandler : public PUExtension, public PUIntentHandlerProvidingPrivate {
  public:
    const char* className() const override { return "IntentHandler"; }

    std::shared_ptr<PUExtension> handlerForIntent(const PUIntentPtr& intent) override;
    void transactionDidCompleteForIntentIdentifier(const std::string& identifier) override;

  private:
    // A kept handler; the dispatcher itself is held without ownership.
    struct Entry {
        std::shared_ptr<PUExtension> handler;
        std::weak_ptr<PUExtension> self;
        std::shared_ptr<PUExtension> get() const { return handler ? handler : self.lock(); }
    };

    const os_log_t& logger();

    mutable std::mutex mutex_;
    std::map<std::string, Entry> recentIntentHandlers_;
    std::once_flag loggerMade_;
    os_log_t logger_;
};
