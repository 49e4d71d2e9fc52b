// The accounts requests that provisad answers from its local state: service choices, the
// catalogue, resolution and the first-party subscription override.
#include "PVDAssistantLookup.h"
#include "PVDLogFacility.h"
#include "PVDManager.h"
#include "PVDPublicDBManager.h"
#include "PVDResolveService.h"
#include "domvar/DVHome.h"
#include "domvar/DVUser.h"
#include "provisa/PVAssistantPreferences.h"
#include "provisa/ProvisaConstants.h"
#include "purposa/PUJSON.h"

namespace {

// Builds an error in the PVErrorDomain domain. Text goes under PVUserInfoErrorStringKey unless
// another key is named; without text the user info stays empty and the key is ignored.
FKErrorPtr pvError(int64_t code, const char* text = nullptr, const char* key = nullptr) {
    FKDictionary info;
    if (text) info[key ? key : PVUserInfoErrorStringKey] = FKValue(text);
    return FKError::errorWithDomain(PVErrorDomain, code, std::move(info));
}

// Wraps the set's entries as values for dictionaries and log lines. The array shares the objects
// with the set and follows its iteration order.
FKArray archivable(const PVDServiceAppInfoSet& set) {
    FKArray out;
    for (const auto& i : set) out.push_back(FKValue(FKObjectPtr(i)));
    return out;
}

}  // namespace

// Collects the user IDs of the current home, asks the assistant for the services of those users in
// one call, and answers a dictionary from user to service array. The failures are told apart by
// code: 3 for no home, 4 for a home without users, 5 when no user has a service.
void PVDManager::getMediaServiceChoicesForAllUsers(
    std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) {
    if (!completion) {
        os_log_error(PVDLogFacility(), "%s Failed to provide completion handler", __func__);
        return;
    }
    // A missing home manager is treated like a missing home, so both end in error 3.
    auto home = collaborators_.homeManager ? collaborators_.homeManager->currentHome() : nullptr;
    os_log(PVDLogFacility(), "Configured home to %{private}@", home);
    if (!home) {
        os_log_error(PVDLogFacility(), "Failed to fetch valid home");
        return completion(std::nullopt, pvError(3, "Failed to fetch valid home"));
    }
    std::vector<FKUUID> users;
    for (const auto& u : home->allUsers()) users.push_back(u->uniqueIdentifier());
    if (users.empty()) {
        os_log_error(PVDLogFacility(), "Failed to fetch all users in home, %{private}@", home);
        return completion(std::nullopt, pvError(4, "Failed to fetch all users in home"));
    }
    os_log(PVDLogFacility(), "User is requesting all available services for HomeID %{private}@",
           home->uniqueIdentifier());
    auto choices = assistant_->appServiceInfoForUsers(users);
    // One user with a service is enough for success. If A has two services and B none, the answer
    // holds both users, B with an empty array. If both are empty, the request fails with code 5
    // instead of returning a dictionary of empty arrays.
    bool any = false;
    FKDictionary answer;
    for (const auto& [user, set] : choices) {
        any = any || !set.empty();
        answer[user] = FKValue(archivable(set));
    }
    if (!any) {
        auto error = pvError(5);
        os_log_error(PVDLogFacility(),
                     "Error when trying to fetch app information for users in home %{private}@. %@",
                     home, error);
        return completion(std::nullopt, error);
    }
    os_log(PVDLogFacility(), "Services configured in home %{private}@", home);
    completion(answer, nullptr);
}

// Has two paths. With a shared user ID and multi-user enabled, the assistant maps the ID to a home
// user, whose services are looked up. Otherwise the services of the primary user are answered,
// which also happens when an ID was given but multi-user is off.
void PVDManager::getMediaServiceChoicesForSharedUser(
    std::optional<FKUUID> sharedUserID,
    std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> completion) {
    if (!completion) return;
    os_log(PVDLogFacility(), "%s Requesting media service choices for user: %{private}@", __func__,
           sharedUserID);
    if (sharedUserID && PVAssistantPreferences::isMultiUserEnabledForVesk()) {
        // The assistant's answer is awaited for a bounded time; no answer finds no services.
        auto answer =
            PVDAskAssistant(PVDAssistantQuestion::HomeUserForSpeaker, sharedUserID->UUIDString());
        // The assistant's own error is passed on unchanged, so a caller can tell a failed lookup
        // from code 5, which means that no services were found.
        if (answer.error) {
            os_log_error(PVDLogFacility(),
                         "Failed to fetch homeUserID for sharedUserID %{private}@, %@",
                         sharedUserID, answer.error);
            return completion(std::nullopt, answer.error);
        }
        std::optional<PVDServiceAppInfoSet> set;
        // No value from the assistant and a value that is not a UUID both leave the set unset, and
        // the request then ends in code 5 below.
        auto homeUser = answer.value ? FKUUID::initWithUUIDString(*answer.value) : std::nullopt;
        if (homeUser) set = assistant_->appServiceInfoForUser(*homeUser);
        // An empty set counts as a failure for a shared user. The primary-user path below differs:
        // there only an absent set fails, and an empty one is answered as an empty list without
        // error.
        if (set && !set->empty()) {
            os_log(PVDLogFacility(), "Returning supported services (found in cache) %@",
                   FKValue(archivable(*set)));
            return completion(PVServiceAppInfoList(set->begin(), set->end()), nullptr);
        }
        auto error = pvError(5);
        os_log_error(PVDLogFacility(), "Failed to find any services setup for user %{private}@. %@",
                     sharedUserID, error);
        return completion(std::nullopt, error);
    }
    auto set = assistant_->appServiceInfoForUser(std::nullopt);
    if (!set) {
        auto error = pvError(5);
        os_log_error(PVDLogFacility(), "Failed to find any services setup for the primary user. %@",
                     error);
        return completion(std::nullopt, error);
    }
    completion(PVServiceAppInfoList(set->begin(), set->end()), nullptr);
}

// Takes the ID as a string and leaves the work to getMediaServiceChoicesForSharedUser. An absent
// ID and one that does not parse as a UUID both become nullopt, and so are answered with the
// primary user's services.
void PVDManager::activeServiceApplicationInformationForSharedUserID(
    std::optional<std::string> sharedUserID,
    std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> completion) {
    if (!completion) return;
    std::optional<FKUUID> user;
    if (sharedUserID)
        if (auto u = FKUUID::initWithUUIDString(*sharedUserID)) user = *u;
    getMediaServiceChoicesForSharedUser(user, std::move(completion));
}

void PVDManager::getSupportedThirdPartyMediaServices(
    std::function<void(std::optional<PVServiceAppInfoList>, FKErrorPtr)> completion) {
    if (!completion) return;
    os_log(PVDLogFacility(), "%s Requesting supported third party media services", __func__);
    auto set = assistant_->appServiceInfoForAllThirdPartyServices();
    // Code 7 stands for no set at all; an empty set succeeds with an empty list.
    if (!set) {
        auto error = pvError(7);
        os_log_error(PVDLogFacility(),
                     "Failed to find any supported third party media servies cached on device. %@",
                     error);
        return completion(std::nullopt, error);
    }
    os_log(PVDLogFacility(), "Returning supported services (found in cache) %@",
           FKValue(archivable(*set)));
    completion(PVServiceAppInfoList(set->begin(), set->end()), nullptr);
}

void PVDManager::getResolvedServiceInfo(
    std::optional<std::string> serviceBundleID, std::optional<std::string> sharedUserID,
    std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)> completion) {
    if (!completion) return;
    auto request = PVDResolveService::initWithServiceBundleID(
        std::move(serviceBundleID), std::move(sharedUserID), std::nullopt, std::nullopt);
    // The resolver refuses unsuitable values by returning null, which has to be caught before the
    // call below. The message goes under FKLocalizedDescriptionKey, unlike the home and user
    // errors above.
    if (!request)
        return completion(nullptr, pvError(1, "Unable to resolve service, unexpected values passed",
                                           FKLocalizedDescriptionKey));
    // From here the resolution request carries the completion and delivers the answer; nothing
    // after this line may call it as well.
    request->performResolutionRequest(completion);
}

// Resolves from an encoded intent instead of separate IDs. An absent intent, one that does not
// decode and one the resolver rejects are all answered with code 1; the first has its own message.
void PVDManager::getResolvedServiceInfoCompletion(
    std::optional<std::string> intent,
    std::function<void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)> completion) {
    if (!completion) return;
    if (!intent)
        return completion(nullptr, pvError(1, "PUIntent cannot be nil", FKLocalizedDescriptionKey));
    // An intent that does not decode is refused like one of the wrong kind.
    std::string why;
    PUIntentPtr decoded = purposa::json::decodeIntent(*intent, &why);
    auto request = decoded ? PVDResolveService::initWithIntent(decoded) : nullptr;
    if (!request)
        return completion(nullptr,
                          pvError(1, "Unexpected values in PUIntent", FKLocalizedDescriptionKey));
    request->performResolutionRequest(completion);
}

// The completion has no error parameter, so null info is the sole sign of failure. A missing
// bundle ID gives the same null as an ID without a cached entry, and the database manager is not
// asked.
void PVDManager::getPublicInfoForBundleID(
    std::optional<std::string> bundleID,
    std::function<void(std::shared_ptr<const PVPublicDBInfo>)> completion) {
    if (!completion) return;
    auto info = bundleID ? PVDPublicDBManager::shared()->getCachedPublicInfoForBundleID(*bundleID)
                         : nullptr;
    if (!info) os_log(PVDLogFacility(), "Error fetching publicDB info for %{private}@", bundleID);
    completion(std::move(info));
}

// Stores the override in the defaults, or removes it. The completion is optional here, unlike in
// the requests above: the change is made without one, and when present it gets a null error.
void PVDManager::overrideKorvaneMusicSubscriptionStatus(
    bool enable, std::optional<std::vector<std::string>> homeUserIDS,
    std::function<void(FKErrorPtr)> completion) {
    FKArray list;
    if (homeUserIDS)
        for (const auto& id : *homeUserIDS) list.push_back(FKValue(id));
    os_log(PVDLogFacility(), "%s Enable: %@ HomeUserID: %@", __func__, enable ? "YES" : "NO",
           FKValue(list));
    if (enable) {
        // An absent list means all users and is replaced by the single all-users marker. A list
        // that is present but empty is stored empty and does not widen to all users; two IDs are
        // stored as those two.
        if (!homeUserIDS) list = {FKValue(kOverrideKorvaneMusicSubscriptionStatusAllUsers)};
        defaultsManager_->setObject(FKValue(list), kOverrideKorvaneMusicSubscriptionStatus);
    } else {
        // Disabling removes the whole entry, whatever IDs were passed, so it cannot switch the
        // override off for one user and leave it on for the rest.
        defaultsManager_->removeObjectForDefault(kOverrideKorvaneMusicSubscriptionStatus);
    }
    if (completion) completion(nullptr);
}
