// A promise with a timer on a queue that runs a block each time the time limit has passed, until
// the promise is finished through this object.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "LGPromise.h"
#include "system/Dispatch.h"

class LGPromiseWithTimeout : public std::enable_shared_from_this<LGPromiseWithTimeout> {
  public:
    using TimeoutBlock = std::function<void(const std::shared_ptr<LGPromiseWithTimeout>&)>;

    static std::shared_ptr<LGPromiseWithTimeout> initWithTimeout(double seconds,
                                                                 dispatch_queue_t queue,
                                                                 TimeoutBlock timeoutBlock);
    ~LGPromiseWithTimeout();

    const FKDate& startDate() const { return startDate_; }
    const LGPromisePtr& promise() const { return promise_; }
    // Finish the promise (unless finished already) and stop the timer.
    void finishWithResult(FKValue result);
    void finishWithError(FKErrorPtr error);

    LGPromiseWithTimeout(double seconds, TimeoutBlock block)
        : startDate_(FKDate::date()),
          promise_(LGPromise::init()),
          timeout_(seconds),
          timeoutBlock_(std::move(block)) {}

  private:
    void tick();
    void stopTimer();

    FKDate startDate_;
    LGPromisePtr promise_;
    double timeout_;
    TimeoutBlock timeoutBlock_;
    std::mutex mutex_;
    dispatch_source_t dispatchSourceTimer_;
};
