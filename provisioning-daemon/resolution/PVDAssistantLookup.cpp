/*
 * Turns an asynchronous assistant preference query into a blocking call. The caller owns the
 * Pending state and the completion refers to it weakly, so the completion can outlive the call.
 * The mutex guards the answer and the semaphore ends the wait.
 */
#include "PVDAssistantLookup.h"

#include <memory>
#include <mutex>

#include "system/Dispatch.h"

namespace {
struct Pending {
    std::mutex mu;
    PVDAssistantAnswer answer;
    bool closed = false;
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
};
}  // namespace

PVDAssistantAnswer PVDAskAssistant(PVDAssistantQuestion question, const std::string& id,
                                   uint64_t waitNanoseconds) {
    auto pending = std::make_shared<Pending>();
    std::weak_ptr<Pending> weak = pending;
    auto completion = [weak](std::optional<std::string> value, FKErrorPtr error) {
        auto p = weak.lock();
        if (!p) return;
        {
            std::lock_guard<std::mutex> guard(p->mu);
            // The first answer wins; a second one, or one after closing, changes nothing and
            // doesn't signal.
            if (p->closed || p->answer.answered) return;
            p->answer = PVDAssistantAnswer{std::move(value), std::move(error), true};
        }
        dispatch_semaphore_signal(p->done);
    };
    auto preferences = PVAssistantPreferences::sharedPreferences();
    if (question == PVDAssistantQuestion::HomeUserForSpeaker)
        preferences->getHomeUserIDForSpeaker(id, completion);
    else
        preferences->getSharedUserIDForHomeUser(id, completion);
    dispatch_semaphore_wait(
        pending->done, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(waitNanoseconds)));
    // An answer stored between the time-out and this lock is still returned. With none, answered
    // stays false.
    std::lock_guard<std::mutex> guard(pending->mu);
    pending->closed = true;
    return pending->answer;
}
