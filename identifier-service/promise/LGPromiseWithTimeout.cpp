/*
 * Arms a repeating dispatch timer beside a promise. The factory builds the object, gives the timer
 * a handler that holds it weakly, stores the source under the mutex and only then resumes it, so
 * an early tick already finds a timer to stop. Finishing through this object settles the promise,
 * then cancels the source.
 */
#include "LGPromiseWithTimeout.h"

std::shared_ptr<LGPromiseWithTimeout> LGPromiseWithTimeout::initWithTimeout(
    double seconds, dispatch_queue_t queue, TimeoutBlock timeoutBlock) {
    auto self = std::make_shared<LGPromiseWithTimeout>(seconds, std::move(timeoutBlock));
    auto timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, std::move(queue));
    std::weak_ptr<LGPromiseWithTimeout> weak = self;
    dispatch_source_set_event_handler(timer, [weak] {
        if (auto strong = weak.lock()) strong->tick();
    });
    dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, 0),
                              LGSaturatingNanoseconds(seconds), 10 * NSEC_PER_MSEC);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->dispatchSourceTimer_ = timer;
    }
    dispatch_resume(timer);
    return self;
}

LGPromiseWithTimeout::~LGPromiseWithTimeout() {
    stopTimer();
}

void LGPromiseWithTimeout::tick() {
    // The timer's first tick comes at once and normally fails this test. The 0.01 admits ticks
    // slightly early: with limit 5, 4.995 + 0.01 passes.
    if (FKDate::date().timeIntervalSinceDate(startDate_) + 0.01 > timeout_ && timeoutBlock_)
        timeoutBlock_(shared_from_this());
}

void LGPromiseWithTimeout::stopTimer() {
    dispatch_source_t timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer.swap(dispatchSourceTimer_);
    }
    if (timer) dispatch_source_cancel(timer);
}

void LGPromiseWithTimeout::finishWithResult(FKValue result) {
    if (!promise_->isFinished()) promise_->finishWithResult(std::move(result));
    stopTimer();
}

void LGPromiseWithTimeout::finishWithError(FKErrorPtr error) {
    if (!promise_->isFinished()) promise_->finishWithError(std::move(error));
    stopTimer();
}
