/*
 * Turns a handler's asynchronous completion into a blocking call with one JSON line as its
 * outcome. The settings reader accepts a class name only if the step table knows it; call() then
 * picks the handler's method by the intent's type and the step, and waits on a semaphore. The
 * completion and the waiting thread share a Pending record, whose mutex decides whether an answer
 * is the result or came too late. Extra answers go to the report callback and set a flag that can
 * outlive the host.
 */
#include "IntentHost.h"

#include <cmath>

#include "MediaCalls.h"
#include "fundra/RapidJson.h"
#include "purposa/PUAnnouncementIntentHandling.h"
#include "purposa/PUAnnouncementIntents.h"
#include "purposa/PUJSON.h"
#include "system/Dispatch.h"

namespace intenthost {

namespace json = purposa::json;

std::vector<std::string> stepsOfClass(const std::string& className) {
    if (className == "PUSendAnnouncementIntent")
        return {"resolveAnnouncement", "resolveRecipients", "handle"};
    if (className == "PUReadAnnouncementIntent") return {"confirm", "handle"};
    if (className == "PUStopAnnouncementIntent" || className == "PUPlayAnnouncementSoundIntent" ||
        className == "PUIntent")
        return {"handle"};
    // Names not listed above are tried as media classes; an empty list from there makes
    // readHostSettings refuse the class.
    return stepsOfMediaClass(className);
}

std::optional<HostSettings> readHostSettings(const std::string& text, std::string* error) {
    FKJsonDocument d;
    // The iterative parser keeps its own stack, so deeply nested text can't exhaust the call stack
    // by recursion.
    d.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (d.HasParseError() || !d.IsObject()) {
        *error = "the description is not a JSON object";
        return std::nullopt;
    }
    HostSettings settings;
    auto intents = d.FindMember("Intents");
    if (intents == d.MemberEnd() || !intents->value.IsArray() || intents->value.Empty()) {
        *error = "the description needs \"Intents\", a list of intent classes";
        return std::nullopt;
    }
    for (const auto& i : intents->value.GetArray()) {
        // The type is tested first because GetString() may be called only on a string value.
        if (!i.IsString() || stepsOfClass(i.GetString()).empty()) {
            *error = "\"Intents\" names an intent class the host does not know";
            return std::nullopt;
        }
        settings.intents.insert(i.GetString());
    }
    // An absent limit keeps the default of 10 seconds, but a null one is an error, as it isn't a
    // number. Both bounds are allowed: 0.01 and 3600 pass, 0.005 doesn't.
    if (auto limit = d.FindMember("CallTimeLimit"); limit != d.MemberEnd()) {
        if (!limit->value.IsNumber() || !(limit->value.GetDouble() >= 0.01) ||
            limit->value.GetDouble() > 3600) {
            *error = "\"CallTimeLimit\" must be a number of seconds from 0.01 to 3600";
            return std::nullopt;
        }
        settings.callTimeLimit = limit->value.GetDouble();
    }
    return settings;
}

IntentHost::IntentHost(std::shared_ptr<PUExtension> principal, HostSettings settings,
                       std::function<void(const std::string&)> report)
    : principal_(std::move(principal)),
      settings_(std::move(settings)),
      report_(std::move(report)) {}

// Gives the same live object the same number on every call. The list holds weak pointers, so
// numbering a handler doesn't keep it alive. If handler 1 has been destroyed, a new object gets 2,
// even at the same address.
int IntentHost::handlerNumber(const std::shared_ptr<PUExtension>& handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(handlers_, [](const auto& entry) { return entry.second.expired(); });
    for (const auto& [number, known] : handlers_)
        if (known.lock() == handler) return number;
    handlers_.emplace_back(++lastNumber_, handler);
    return lastNumber_;
}

namespace {

// The answer of one call as it arrives: the first completion counts; later ones are reported.
struct Pending {
    std::mutex mutex;
    int answers = 0;
    // Set under the mutex when the wait ends without an answer; from then on a first answer counts
    // as late.
    bool gaveUp = false;
    std::string result;
    // Starts at 0, so the wait blocks until the first answer. A signal sent before the wait is
    // kept, which matters when a handler completes before its method returns.
    dispatch_semaphore_t answered = dispatch_semaphore_create(0);
};

std::string limitText(double seconds) {
    char buffer[64];
    // %g drops trailing zeros, so 10 gives "10" and 0.25 gives "0.25".
    std::snprintf(buffer, sizeof buffer, "%g", seconds);
    return buffer;
}

}  // namespace

IntentHost::Outcome IntentHost::call(std::optional<size_t> transaction, const PUIntentPtr& intent,
                                     const std::string& step) {
    auto handler = principal_->handlerForIntent(intent);
    // The head stays an open JSON object without its closing brace. Each outcome appends its own
    // members and the brace, and the completion keeps a copy so that a later event line names the
    // same call.
    std::string head = "{";
    if (transaction) head += "\"transaction\":" + std::to_string(*transaction) + ",";
    head += "\"intent\":" + (intent->identifier ? json::quote(*intent->identifier) : "null") +
            ",\"class\":" + json::quote(intent->className()) + ",\"step\":" + json::quote(step);
    if (handler) {
        head += ",\"handler\":" + json::quote(handler->className()) +
                ",\"handlerObject\":" + std::to_string(handlerNumber(handler));
    }

    // Shared ownership, because a completion may still run after this method has returned and its
    // locals are gone.
    auto pending = std::make_shared<Pending>();
    auto report = report_;
    auto bad = badAnswers_;  // shared: a late completion may outlive the host
    auto answer = [pending, report, head, bad](std::string result) {
        std::string event;
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            ++pending->answers;
            // The signal is sent once at most, for a first answer that arrives before the call
            // gave up.
            if (pending->answers == 1 && !pending->gaveUp) {
                pending->result = std::move(result);
                dispatch_semaphore_signal(pending->answered);
                return;
            }
            // If two answers come after the time limit, the first is a "late answer" and the next
            // a "second answer".
            event = pending->answers > 1 ? "second answer" : "late answer";
        }
        // Done after the lock is released, so the report callback never runs while the mutex is
        // held. It runs on the thread that called the completion.
        bad->store(true);
        if (report)
            report(head + ",\"event\":" + json::quote(event) + ",\"result\":" + result + "}");
    };

    auto encodeList = [](const PUSendAnnouncementRecipientResolutionResultList& results) {
        std::string out = "[";
        // A null entry is written as null, so the results keep their positions; an empty list
        // gives "[]".
        for (size_t i = 0; i < results.size(); ++i)
            out += (i ? "," : "") + (results[i] ? json::encodeResult(*results[i]) : "null");
        return out + "]";
    };
    auto encodeResponse = [](const std::shared_ptr<const PUIntentResponse>& r) {
        return r ? json::encodeResponse(*r) : std::string("null");
    };

    // Stays false when an announcement handler lacks the intent's protocol or the step is unknown.
    // A null handler fails the casts in the same way.
    bool delivered = false;
    if (auto i = std::dynamic_pointer_cast<const PUSendAnnouncementIntent>(intent)) {
        if (auto h = std::dynamic_pointer_cast<PUSendAnnouncementIntentHandling>(handler)) {
            delivered = true;
            if (step == "resolveAnnouncement") {
                h->resolveAnnouncementForSendAnnouncement(
                    i, [answer](PUSendAnnouncementAnnouncementResolutionResult::Ptr r) {
                        answer(r ? json::encodeResult(*r) : "null");
                    });
            } else if (step == "resolveRecipients") {
                h->resolveRecipientsForSendAnnouncement(
                    i, [answer, encodeList](PUSendAnnouncementRecipientResolutionResultList r) {
                        answer(encodeList(r));
                    });
            } else if (step == "handle") {
                h->handleSendAnnouncement(
                    i,
                    [answer, encodeResponse](std::shared_ptr<PUSendAnnouncementIntentResponse> r) {
                        answer(encodeResponse(r));
                    });
            } else {
                // Takes back the flag set above, since no method was called for this step.
                delivered = false;
            }
        }
    } else if (auto i = std::dynamic_pointer_cast<const PUReadAnnouncementIntent>(intent)) {
        if (auto h = std::dynamic_pointer_cast<PUReadAnnouncementIntentHandling>(handler)) {
            auto done = [answer,
                         encodeResponse](std::shared_ptr<PUReadAnnouncementIntentResponse> r) {
                answer(encodeResponse(r));
            };
            delivered = step == "confirm" || step == "handle";
            if (step == "confirm") h->confirmReadAnnouncement(i, done);
            if (step == "handle") h->handleReadAnnouncement(i, done);
        }
    } else if (auto i = std::dynamic_pointer_cast<const PUStopAnnouncementIntent>(intent)) {
        auto h = std::dynamic_pointer_cast<PUStopAnnouncementIntentHandling>(handler);
        if (h && step == "handle") {
            delivered = true;
            h->handleStopAnnouncement(
                i, [answer, encodeResponse](std::shared_ptr<PUStopAnnouncementIntentResponse> r) {
                    answer(encodeResponse(r));
                });
        }
    } else if (auto i = std::dynamic_pointer_cast<const PUPlayAnnouncementSoundIntent>(intent)) {
        auto h = std::dynamic_pointer_cast<PUPlayAnnouncementSoundIntentHandling>(handler);
        if (h && step == "handle") {
            delivered = true;
            h->handlePlayAnnouncementSound(
                i,
                [answer, encodeResponse](std::shared_ptr<PUPlayAnnouncementSoundIntentResponse> r) {
                    answer(encodeResponse(r));
                });
        }
    } else {
        delivered = deliverMediaCall(intent, handler, step, answer);
    }
    // Returns before the wait, which would otherwise last the whole limit for an answer that no
    // one was asked to give.
    if (!delivered) {
        return {head + ",\"error\":" + json::quote("the handler does not handle " + step) + "}",
                false};
    }

    const double limit = settings_.callTimeLimit;
    // The limit becomes whole nanoseconds, 0.01 s giving 10000000. The time runs from here, after
    // the handler's method has returned.
    const bool inTime =
        dispatch_semaphore_wait(
            pending->answered,
            dispatch_time(DISPATCH_TIME_NOW, int64_t(std::llround(limit * 1e9)))) == 0;
    std::lock_guard<std::mutex> lock(pending->mutex);
    // An answer can arrive between the end of the wait and the lock. It has then been stored
    // already, so it is used as the result instead of an error.
    if (!inTime && pending->answers == 0) {
        pending->gaveUp = true;
        return {
            head + ",\"error\":" + json::quote("no answer within " + limitText(limit) + " s") + "}",
            false};
    }
    return {head + ",\"result\":" + pending->result + "}", true};
}

void IntentHost::complete(const std::string& identifier) {
    // The protocol is optional: a principal object that doesn't implement it is not told.
    if (auto p = std::dynamic_pointer_cast<PUIntentHandlerProvidingPrivate>(principal_))
        p->transactionDidCompleteForIntentIdentifier(identifier);
}

}  // namespace intenthost
