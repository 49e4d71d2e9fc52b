// Intent operations run as asynchronous tasks on the global concurrent queue; inside a task, an
// awaiter suspends the task's worker until the platform's callback brings the value.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "system/Dispatch.h"

// Starts a task with no explicit priority; returns at once.
void HXRunTask(std::function<void()> task);

template <class T>
class HXAwaiter {
  public:
    // The callback to hand the platform; a second call is ignored.
    std::function<void(T)> callback() const {
        return [state = state_](T value) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (state->value) return;
                state->value.emplace(std::move(value));
            }
            dispatch_semaphore_signal(state->ready);
        };
    }
    // Waits for the callback's value.
    T wait() const {
        dispatch_semaphore_wait(state_->ready, DISPATCH_TIME_FOREVER);
        std::lock_guard<std::mutex> lock(state_->mutex);
        return std::move(*state_->value);
    }

  private:
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        dispatch_semaphore_t ready = dispatch_semaphore_create(0);
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
