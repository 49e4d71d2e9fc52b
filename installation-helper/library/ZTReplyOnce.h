// A completion that runs at most once: later calls are dropped and logged.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ZTLog.h"

// Wraps a reply so that copies share one state through a shared pointer, and the first call on
// whichever copy uses it up.
template <class... Args>
class ZTReplyOnce {
  public:
    ZTReplyOnce(std::function<void(Args...)> reply, std::string name)
        : state_(std::make_shared<State>(std::move(reply), std::move(name))) {}

    void operator()(Args... args) const {
        // The exchange is atomic: of two threads calling together, just one reads false and goes
        // on.
        if (state_->called.exchange(true)) {
            ZLLogWrite(gLogHandle, 3, state_->name, "Reply of %s called more than once; dropped",
                       state_->name);
            return;
        }
        // The flag is already set here, so a call from inside the reply is dropped.
        if (state_->reply) state_->reply(std::move(args)...);
    }
    bool called() const { return state_->called; }

  private:
    struct State {
        State(std::function<void(Args...)> r, std::string n)
            : reply(std::move(r)), name(std::move(n)) {}
        std::function<void(Args...)> reply;
        std::string name;
        std::atomic<bool> called{false};
    };
    std::shared_ptr<State> state_;
};
