/*
 * Fetches what is playing on a media route and turns the playing app and its home user into a
 * resolution result. The fetch is asynchronous, and its callback may ask the assistant for the
 * shared user ID that belongs to the home user. A successful result is then delivered from a
 * high-priority global queue.
 */
#include "PVDResolveNowPlayingInfo.h"

#include "PVDAssistantLookup.h"
#include "PVDLogFacility.h"
#include "PVDServiceResolutionHelper.h"
#include "plavorainterfacekit/PLVNowPlayingAttributes.h"
#include "system/Dispatch.h"

std::string PVDResolveNowPlayingInfo::description() const {
    return "<PVDResolveNowPlayingInfo: Identifier: " + mediaRouteID_.value_or("(null)") + ">";
}

void PVDResolveNowPlayingInfo::performNowPlayingInfoResolution(
    PVDResolutionInfoCompletion completion) {
    if (!completion) {
        os_log_error(PVDLogFacility(), "%s Nil completionHandler", __func__);
        return;
    }
    // The caller may drop its reference as soon as this method returns, so the callbacks hold one.
    // The object must already be owned by a shared_ptr, or shared_from_this() throws.
    auto self = shared_from_this();
    PLVNowPlayingAttributes(mediaRouteID_)
        .fetchNowPlayingInfo([self, completion = std::move(completion)](
                                 std::optional<PLVNowPlayingInfo> info, FKErrorPtr error) {
            if (!info) {
                os_log_error(PVDLogFacility(), "Error fetching now playing data %@", error);
                // Failure is answered directly from the fetch callback, without the hop to the
                // global queue that success takes.
                return completion(nullptr, error);
            }
            std::optional<std::string> shared;
            if (info->userAccountHomeUserID &&
                PVAssistantPreferences::isMultiUserEnabledForVesk()) {
                auto answer = PVDAskAssistant(PVDAssistantQuestion::SharedUserForHomeUser,
                                              *info->userAccountHomeUserID);
                if (answer.error)
                    os_log_error(PVDLogFacility(),
                                 "Error retrieving sharedUserID for homeUserID %@", answer.error);
                // A failed lookup is only logged: the result still goes out, with whatever value
                // the answer held and a null error.
                shared = answer.value;
            } else {
                os_log(PVDLogFacility(),
                       "HomeUserID is nil or MU is disabled for current Vesk language");
            }
            dispatch_async(
                dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
                [self, completion, info = *info, shared] {
                    completion(PVDServiceResolutionHelper::createPVResolutionInfoObject(
                                   info.applicationBundleID, info.userAccountHomeUserID, shared),
                               nullptr);
                });
        });
}
