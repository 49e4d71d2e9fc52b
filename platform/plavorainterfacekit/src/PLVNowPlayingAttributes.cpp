/*
 * Looks up the object's media route in a JSON file and passes on either the playing application or
 * an error, never both. The file is read anew on the calling thread at each call; only the
 * completion moves to a global queue, so it doesn't run inside the caller's call.
 */
#include "plavorainterfacekit/PLVNowPlayingAttributes.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/RapidJson.h"
#include "system/Dispatch.h"

const char* const PLVNowPlayingErrorDomain = "PLVNowPlayingErrorDomain";

namespace {
constexpr size_t kMaxFixtureBytes = 64 * 1024;
}

void PLVNowPlayingAttributes::fetchNowPlayingInfo(
    std::function<void(std::optional<PLVNowPlayingInfo>, FKErrorPtr)> completion) const {
    if (!completion) return;
    std::optional<PLVNowPlayingInfo> info;
    FKErrorPtr error;
    FKJsonDocument doc;
    auto data = FKReadFile(FKDevicePath("/etc/plavora/nowplaying.json"), kMaxFixtureBytes);
    if (data) doc.Parse(reinterpret_cast<const char*>(data->data()), data->size());
    const std::string route = mediaRouteIdentifier_.value_or("");
    // The order matters: without data nothing was parsed, and rapidjson's member lookup requires
    // an object.
    if (data && !doc.HasParseError() && doc.IsObject() && doc.HasMember(route.c_str()) &&
        doc[route.c_str()].IsObject()) {
        const auto& e = doc[route.c_str()];
        // An entry with an integer "error" yields that code even if it also names an application.
        if (e.HasMember("error") && e["error"].IsInt64()) {
            error = FKError::make(PLVNowPlayingErrorDomain, e["error"].GetInt64(),
                                  "Now playing facts unavailable");
        } else if (e.HasMember("applicationBundleID") && e["applicationBundleID"].IsString()) {
            info = PLVNowPlayingInfo{e["applicationBundleID"].GetString(), std::nullopt};
            if (e.HasMember("userAccountHomeUserID") && e["userAccountHomeUserID"].IsString())
                info->userAccountHomeUserID = e["userAccountHomeUserID"].GetString();
        }
    }
    // A missing or malformed file, an unknown route and an entry without a usable application all
    // end here with code 1.
    if (!info && !error)
        error = FKError::make(PLVNowPlayingErrorDomain, 1, "Nothing is playing on the route");
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [completion = std::move(completion), info, error] { completion(info, error); });
}
