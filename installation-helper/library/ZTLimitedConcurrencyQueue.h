// Runs submitted work asynchronously under two limits: at most `width` items at once in the
// whole queue and at most one at a time per identifier. Items of one identifier run in
// submission order; identifiers with waiting items take turns. A width of 0 runs nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "system/Dispatch.h"

class ZTLimitedConcurrencyOperation {
  public:
    ZTLimitedConcurrencyOperation(std::function<void()> block, std::string description)
        : block_(std::move(block)), descString_(std::move(description)) {}
    static std::shared_ptr<ZTLimitedConcurrencyOperation> initWithBlock(std::function<void()> block,
                                                                        std::string description) {
        return std::make_shared<ZTLimitedConcurrencyOperation>(std::move(block),
                                                               std::move(description));
    }
    const std::function<void()>& block() const { return block_; }
    const std::string& descString() const { return descString_; }

  private:
    std::function<void()> block_;
    std::string descString_;
};

class ZTLimitedConcurrencyQueue : public std::enable_shared_from_this<ZTLimitedConcurrencyQueue> {
  public:
    using Identifier = std::string;

    static std::shared_ptr<ZTLimitedConcurrencyQueue> initWithName(const std::string& name,
                                                                   uint64_t width);

    // Returns at once; the work runs later on a concurrent global queue.
    void runAsyncForIdentifier(const Identifier& identifier, const std::string& description,
                               std::function<void()> operation);

    // Read accessors; the collections are only meaningful on internalQueue().
    uint64_t width() const { return width_; }
    const dispatch_queue_t& internalQueue() const { return internalQueue_; }
    const std::map<Identifier, std::vector<std::shared_ptr<ZTLimitedConcurrencyOperation>>>&
    waitingOperations() const {
        return waitingOperations_;
    }
    const std::set<Identifier>& activeIdentifiers() const { return activeIdentifiers_; }
    const std::vector<Identifier>& identifierQueue() const { return identifierQueue_; }

    ZTLimitedConcurrencyQueue(const std::string& name, uint64_t width);

  private:
    void _onQueue_runAsyncForIdentifier(const Identifier& identifier,
                                        const std::string& description,
                                        std::function<void()> operation);
    void _onQueue_deQueueIfNeeded();

    uint64_t width_;
    dispatch_queue_t internalQueue_;
    std::map<Identifier, std::vector<std::shared_ptr<ZTLimitedConcurrencyOperation>>>
        waitingOperations_;
    std::set<Identifier> activeIdentifiers_;
    std::vector<Identifier> identifierQueue_;
};
