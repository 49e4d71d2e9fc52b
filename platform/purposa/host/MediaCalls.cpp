/*
 * Turns a step name and a media intent into a call on the extension's handler object, and turns
 * what the handler passes back into JSON text. stepsOfMediaClass lists the step names of a class;
 * deliverMediaCall picks the operation by the intent's runtime type first and by the step second.
 * The handler replies through a callback that responseTo, resultTo or the media item lambda builds
 * around the caller's answer function. No state is kept here, and the two functions agree through
 * their string literals alone: a step added to one needs its branch in the other.
 */
#include "MediaCalls.h"

#include "purposa/PUJSON.h"
#include "purposa/PUMediaIntentHandling.h"

namespace intenthost {

namespace json = purposa::json;

std::vector<std::string> stepsOfMediaClass(const std::string& className) {
    if (className == "PUPlayMediaIntent")
        return {"resolveMediaItems",    "resolvePlaybackRepeatMode",
                "resolvePlayShuffled",  "resolvePlaybackQueueLocation",
                "resolvePlaybackSpeed", "handle"};
    if (className == "PUAddMediaIntent") return {"resolveMediaDestination", "handle"};
    if (className == "PUUpdateMediaAffinityIntent") return {"handle"};
    return {};
}

namespace {

// Copies answer into the callback, so a handler may keep it and reply after deliverMediaCall has
// returned. A null response is sent as the text null.
template <class R>
std::function<void(std::shared_ptr<R>)> responseTo(const std::function<void(std::string)>& answer) {
    return [answer](std::shared_ptr<R> r) { answer(r ? json::encodeResponse(*r) : "null"); };
}

// P is the whole pointer type, not the class as in responseTo, because the result classes supply
// their own Ptr alias.
template <class P>
std::function<void(P)> resultTo(const std::function<void(std::string)>& answer) {
    return [answer](P r) { answer(r ? json::encodeResult(*r) : "null"); };
}

}  // namespace

// True means that the handler's operation was called, not that it has answered.
bool deliverMediaCall(const PUIntentPtr& intent, const std::shared_ptr<PUExtension>& handler,
                      const std::string& step, const std::function<void(std::string)>& answer) {
    if (auto i = std::dynamic_pointer_cast<const PUPlayMediaIntent>(intent)) {
        // A null handler, or one that lacks this interface, gives a null cast, and the call is
        // turned down before anything runs.
        auto h = std::dynamic_pointer_cast<PUPlayMediaIntentHandling>(handler);
        if (!h) return false;
        if (step == "resolveMediaItems") {
            h->resolveMediaItemsForPlayMedia(
                i, [answer](PUPlayMediaMediaItemResolutionResultList l) {
                    // One entry per result, in list order, with null holding the place of a
                    // missing one: two results of which the second is null give [{...},null], and
                    // an empty list gives [].
                    std::string out = "[";
                    for (size_t n = 0; n < l.size(); ++n)
                        out += (n ? "," : "") + (l[n] ? json::encodeResult(*l[n]) : "null");
                    answer(out + "]");
                });
        } else if (step == "resolvePlaybackRepeatMode") {
            h->resolvePlaybackRepeatModeForPlayMedia(
                i, resultTo<PUPlaybackRepeatModeResolutionResult::Ptr>(answer));
        } else if (step == "resolvePlayShuffled") {
            h->resolvePlayShuffledForPlayMedia(i, resultTo<PUBooleanResolutionResult::Ptr>(answer));
        } else if (step == "resolvePlaybackQueueLocation") {
            h->resolvePlaybackQueueLocationForPlayMedia(
                i, resultTo<PUPlaybackQueueLocationResolutionResult::Ptr>(answer));
        } else if (step == "resolvePlaybackSpeed") {
            h->resolvePlaybackSpeedForPlayMedia(i, resultTo<PUDoubleResolutionResult::Ptr>(answer));
        } else if (step == "handle") {
            h->handlePlayMedia(i, responseTo<PUPlayMediaIntentResponse>(answer));
        } else {
            return false;
        }
        return true;
    }
    if (auto i = std::dynamic_pointer_cast<const PUAddMediaIntent>(intent)) {
        auto h = std::dynamic_pointer_cast<PUAddMediaIntentHandling>(handler);
        if (!h) return false;
        if (step == "resolveMediaDestination")
            h->resolveMediaDestinationForAddMedia(
                i, resultTo<PUAddMediaMediaDestinationResolutionResult::Ptr>(answer));
        else if (step == "handle")
            h->handleAddMedia(i, responseTo<PUAddMediaIntentResponse>(answer));
        else
            return false;
        return true;
    }
    if (auto i = std::dynamic_pointer_cast<const PUUpdateMediaAffinityIntent>(intent)) {
        auto h = std::dynamic_pointer_cast<PUUpdateMediaAffinityIntentHandling>(handler);
        if (!h || step != "handle") return false;
        h->handleUpdateMediaAffinity(i, responseTo<PUUpdateMediaAffinityIntentResponse>(answer));
        return true;
    }
    return false;
}

}  // namespace intenthost
