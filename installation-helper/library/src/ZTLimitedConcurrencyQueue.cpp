/*
 * Runs operations concurrently up to a fixed width while keeping those with the same identifier
 * strictly one at a time and in order. Submissions hop onto a private serial queue, which guards
 * the waiting lists, the identifier order and the active set, so no lock is needed. The work runs
 * on a global queue and then hops back to release its identifier and start the next operation.
 * With width 2 and A1, A2, B1 submitted, A1 and B1 may overlap, while A2 waits for A1.
 */
#include "ZTLimitedConcurrencyQueue.h"

#include <algorithm>

#include "ZTLog.h"

std::shared_ptr<ZTLimitedConcurrencyQueue> ZTLimitedConcurrencyQueue::initWithName(
    const std::string& name, uint64_t width) {
    return std::make_shared<ZTLimitedConcurrencyQueue>(name, width);
}

// The width must be at least 1; with 0 the active check holds from the start and nothing is
// dequeued.
ZTLimitedConcurrencyQueue::ZTLimitedConcurrencyQueue(const std::string& name, uint64_t width)
    : width_(width),
      internalQueue_(dispatch_queue_create(
          name.c_str(), dispatch_queue_attr_make_with_autorelease_frequency(
                            DISPATCH_QUEUE_SERIAL, DISPATCH_AUTORELEASE_FREQUENCY_WORK_ITEM))) {}

void ZTLimitedConcurrencyQueue::runAsyncForIdentifier(const Identifier& identifier,
                                                      const std::string& description,
                                                      std::function<void()> operation) {
    // The captured shared pointer keeps the queue object alive until the block has run, so the
    // object must itself be owned by a shared_ptr.
    auto self = shared_from_this();
    dispatch_async(internalQueue_, [self, identifier, description,
                                    operation = std::move(operation)]() mutable {
        self->_onQueue_runAsyncForIdentifier(identifier, description, std::move(operation));
    });
}

void ZTLimitedConcurrencyQueue::_onQueue_runAsyncForIdentifier(const Identifier& identifier,
                                                               const std::string& description,
                                                               std::function<void()> operation) {
    dispatch_assert_queue(internalQueue_);
    ZTLogDebug("Enqueueing operation for %@ : %@", identifier, description);
    auto& waiting = waitingOperations_[identifier];
    if (waiting.empty()) waiting.reserve(1);
    waiting.push_back(
        ZTLimitedConcurrencyOperation::initWithBlock(std::move(operation), description));
    // An identifier is listed once however many operations it has waiting, and stays listed
    // exactly as long as it has an entry in waitingOperations_.
    if (std::find(identifierQueue_.begin(), identifierQueue_.end(), identifier) ==
        identifierQueue_.end()) {
        identifierQueue_.push_back(identifier);
    }
    _onQueue_deQueueIfNeeded();
}

// Starts at most one operation per call. That is enough because it runs after each submission and
// each completion, the two events that can make work runnable.
void ZTLimitedConcurrencyQueue::_onQueue_deQueueIfNeeded() {
    dispatch_assert_queue(internalQueue_);
    if (waitingOperations_.empty()) {
        ZTLogDebug("No more operations pending");
        return;
    }
    if (activeIdentifiers_.size() >= width_) {
        ZTLogDebug("%lu operations already active and %lu allowed; not dequeueing more work.",
                   static_cast<unsigned long>(activeIdentifiers_.size()),
                   static_cast<unsigned long>(width_));
        return;
    }
    const Identifier* taken = nullptr;
    // Takes the first identifier in line that is not running, so a busy one does not hold up those
    // behind it.
    for (const auto& identifier : identifierQueue_) {
        if (activeIdentifiers_.count(identifier)) {
            ZTLogDebug("Skipping dequeue for %@; work item already active for that identifier",
                       identifier);
            continue;
        }
        taken = &identifier;
        break;
    }
    if (taken == nullptr) {
        ZTLogDebug("No identifiers found to dequeue for.");
        return;
    }
    // Copied because the pointer refers into identifierQueue_, which is changed below.
    const Identifier identifier = *taken;
    auto found = waitingOperations_.find(identifier);
    if (found == waitingOperations_.end()) {
        ZTLogError("Unexpectedly failed to find a queue for identifier %@", identifier);
        return;
    }
    if (found->second.empty()) {
        ZTLogError("Unexpectedly found an empty queue for identifier %@", identifier);
        return;
    }
    std::shared_ptr<ZTLimitedConcurrencyOperation> operation = found->second.front();
    found->second.erase(found->second.begin());
    auto position = std::find(identifierQueue_.begin(), identifierQueue_.end(), identifier);
    if (found->second.empty()) {
        ZTLogDebug("Dequeued last item for %@; cleaning up.", identifier);
        waitingOperations_.erase(found);
        identifierQueue_.erase(position);
    } else if (identifierQueue_.size() > 1) {
        ZTLogDebug("Moving %@ to the end of the identifier queue", identifier);
        identifierQueue_.erase(position);
        identifierQueue_.push_back(identifier);
    }
    ZTLogDebug("Running work for %@: %@", identifier, operation->descString());
    // Marked active before dispatch, so a later pass cannot start a second operation for this
    // identifier.
    activeIdentifiers_.insert(identifier);

    auto self = shared_from_this();
    const char* zt_routine = "-[ZTLimitedConcurrencyQueue _onQueue_deQueueIfNeeded]";
    dispatch_async(
        dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [self, identifier, operation, zt_routine] {
            // The slot is held until this call returns; work that the operation itself starts
            // asynchronously is not counted.
            if (operation->block()) operation->block()();
            dispatch_async(self->internalQueue_, [self, identifier, operation, zt_routine] {
                ZTLogDebug("Finished work for %@: %@", identifier, operation->descString());
                self->activeIdentifiers_.erase(identifier);
                self->_onQueue_deQueueIfNeeded();
            });
        });
}
