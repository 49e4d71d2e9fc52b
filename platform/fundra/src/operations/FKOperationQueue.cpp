/*
 * Runs blocks one at a time on a serial dispatch queue, either asynchronously or with the caller
 * waiting; empty blocks are ignored.
 */
#include "fundra/FKOperationQueue.h"

std::shared_ptr<FKOperationQueue> FKOperationQueue::create(std::string name) {
    return std::shared_ptr<FKOperationQueue>(new FKOperationQueue(std::move(name)));
}

FKOperationQueue::FKOperationQueue(std::string name)
    : name_(std::move(name)), queue_(dispatch_queue_create(name_.c_str(), nullptr)) {}

void FKOperationQueue::addOperationWithBlock(std::function<void()> block) {
    if (!block) return;
    dispatch_async(queue_, std::move(block));
}

void FKOperationQueue::addOperationWithBlockAndWait(const std::function<void()>& block) {
    if (!block) return;
    // Waiting with dispatch_sync on the serial queue that is already running this code would
    // deadlock, so the block runs in place.
    if (isCurrent()) {
        block();
        return;
    }
    dispatch_sync(queue_, block);
}

bool FKOperationQueue::isCurrent() const {
    return dispatch_queue_is_current(queue_);
}
