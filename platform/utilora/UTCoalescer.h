// Coalesces triggers into one action: the action runs on the coalescer's queue a minimum delay
// after the last trigger, and at most a maximum delay after the first trigger of the burst.
// Runs on a dispatch timer, so it follows the system clock (a manual clock in tests).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "system/Dispatch.h"

class UTCoalescer : public std::enable_shared_from_this<UTCoalescer> {
  public:
    static std::shared_ptr<UTCoalescer> create();
    ~UTCoalescer();

    // The queue of the handlers (default: the main queue). Set before the first trigger.
    void setQueue(dispatch_queue_t queue);
    void setMinimumDelay(double seconds);
    void setMaximumDelay(double seconds);
    void setActionHandler(std::function<void()> handler);
    // Runs once, on the queue, when the coalescer is invalidated.
    void setInvalidationHandler(std::function<void()> handler);

    void trigger();
    // Drops a pending action; later triggers do nothing.
    void invalidate();

  private:
    UTCoalescer() = default;
    void fire();

    std::mutex mu_;
    dispatch_queue_t queue_;
    double minimumDelay_ = 0;
    double maximumDelay_ = 0;
    std::function<void()> action_;
    std::function<void()> invalidation_;
    dispatch_source_t timer_;
    bool pending_ = false;
    bool invalidated_ = false;
    uint64_t firstTrigger_ = 0;
};
