/*
 * Answers feature-flag queries and companion-link activation from one JSON configuration file
 * below the device root. Both paths load the file anew and look up their own member, so nothing is
 * cached between calls. A flag is off unless the file says otherwise, whereas activation succeeds
 * unless the file describes a failure. The activation result is settled during the call and
 * delivered later on a global queue.
 */
#include "visitracore/VisitraCoreService.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "heralda/HRHomeManager.h"
#include "system/Dispatch.h"
#include "system/Log.h"

namespace {

// Read limit of 65536 bytes.
constexpr size_t kConfigurationMaxSize = 64 * 1024;

const os_log_t& visitraLog() {
    static const os_log_t log = os_log_create("com.korvane.visitracore", "service");
    return log;
}

// The drop-in configuration; an empty object when missing, too large or malformed.
FKJsonDocument configuration() {
    FKJsonDocument doc;
    auto text = FKReadFileUpTo(FKDevicePath("/etc/visitra/visitra.json"), kConfigurationMaxSize);
    // The object check matters because valid JSON such as [] parses without error, yet FindMember
    // requires an object.
    if (!text || doc.Parse(text->c_str(), text->size()).HasParseError() || !doc.IsObject())
        doc.SetObject();
    return doc;
}

}  // namespace

// Only a literal true switches a flag on; 1 or "true" leaves it off.
bool VisitraFeatureFlag::isEnabled() const {
    auto doc = configuration();
    auto features = doc.FindMember("features");
    if (features == doc.MemberEnd() || !features->value.IsObject()) return false;
    auto flag = features->value.FindMember(name_.c_str());
    return flag != features->value.MemberEnd() && flag->value.IsBool() && flag->value.GetBool();
}

VisitraCoreService::VisitraCoreService(std::shared_ptr<HRHomeManager> homeManagerProvider)
    : homeManager_(std::move(homeManagerProvider)) {
    os_log(visitraLog(), "VisitraCoreService initialised with home manager %{public}@",
           homeManager_);
}

std::string VisitraCoreService::description() const {
    return "<VisitraCoreService>";
}

void VisitraCoreService::activateCompanionLinkClient(
    std::function<void(FKErrorPtr)> completionHandler) {
    os_log(visitraLog(), "Activating companion link client");
    FKErrorPtr error;
    auto doc = configuration();
    // Anything but an object here, such as true, counts as no failure and leaves the error null.
    auto failure = doc.FindMember("activationError");
    if (failure != doc.MemberEnd() && failure->value.IsObject()) {
        auto code = failure->value.FindMember("code");
        auto text = failure->value.FindMember("description");
        // Each part has its own fallback: an empty object gives code 1 with the default text, and
        // {"code": 7} gives code 7 with the default text.
        error = FKError::make(kVisitraCoreErrorDomain,
                              code != failure->value.MemberEnd() && code->value.IsInt64()
                                  ? code->value.GetInt64()
                                  : 1,
                              text != failure->value.MemberEnd() && text->value.IsString()
                                  ? text->value.GetString()
                                  : "Companion link activation failed");
    }
    // Going through the queue keeps the completion from running inside this call. The block owns
    // the handler and the error and does not capture the service, which may be gone by then.
    dispatch_async(
        dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
        [completionHandler = std::move(completionHandler), error] { completionHandler(error); });
}
