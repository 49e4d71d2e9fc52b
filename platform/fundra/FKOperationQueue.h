// A serial operation queue: operations added to it run one after the other, in the order they
// were added, on the system library's worker pool. The home framework delivers its callbacks on
// one of these. Link the target `fkoperationqueue` (it sits on the system library's queues).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "system/Dispatch.h"

class FKOperationQueue : public std::enable_shared_from_this<FKOperationQueue> {
  public:
    static std::shared_ptr<FKOperationQueue> create(std::string name = "FKOperationQueue");

    const std::string& name() const { return name_; }
    // Always 1: the queue is serial.
    long maxConcurrentOperationCount() const { return 1; }

    void addOperationWithBlock(std::function<void()> block);
    // Runs the block on the queue and waits for it (in place when already on the queue).
    void addOperationWithBlockAndWait(const std::function<void()>& block);
    // True while the calling thread runs an operation of this queue.
    bool isCurrent() const;
    // The dispatch queue underneath.
    const dispatch_queue_t& underlyingQueue() const { return queue_; }

  private:
    explicit FKOperationQueue(std::string name);
    std::string name_;
    dispatch_queue_t queue_;
};
