// A completion that runs at most once: a second call is dropped and logged. Copies share the
// one-shot state, so every path of an operation may hold one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "PVDLogFacility.h"

template <class... Args>
class PVDOnceCompletion {
  public:
    PVDOnceCompletion() = default;
    PVDOnceCompletion(std::function<void(Args...)> f, const char* name)
        : state_(std::make_shared<State>(std::move(f), name)) {}

    explicit operator bool() const { return state_ && state_->f; }

    void operator()(Args... args) const {
        if (!state_ || !state_->f) return;
        if (state_->called.exchange(true)) {
            os_log_error(PVDLogFacility(), "%s completion called more than once; dropped",
                         state_->name);
            return;
        }
        state_->f(std::forward<Args>(args)...);
    }

  private:
    struct State {
        State(std::function<void(Args...)> fn, const char* n) : f(std::move(fn)), name(n) {}
        std::function<void(Args...)> f;
        const char* name;
        std::atomic<bool> called{false};
    };
    std::shared_ptr<State> state_;
};
