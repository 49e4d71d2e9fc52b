/*
 * Chooses the service and the home user whose account serves it, working on a copy of the
 * configured records taken at construction. A named service is searched for with the recognized
 * speaker, then the primary user, then the home owner, then a randomly picked member. Without a
 * named service, the speaker's, primary user's and owner's default services are tried in that
 * order, followed by any other valid record in the home. Each step either calls the completion or
 * passes it on to the next step, so a run answers once, before performUserAndServiceResolution()
 * returns.
 */
#include "PVDServiceResolutionFlow.h"

#include <algorithm>

#include "PVDLogFacility.h"
#include "PVDSignpostFacility.h"
#include "fundra/FKDate.h"
#include "provisa/ProvisaConstants.h"
#include "system/HostTime.h"

namespace {

// Missing text and text that is not a UUID both become nullopt, so later comparisons treat a
// malformed ID like an absent one.
std::optional<FKUUID> parse(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    auto u = FKUUID::initWithUUIDString(*s);
    if (!u) return std::nullopt;
    return *u;
}

// An absent ID is never a member, which lets callers pass an unset primary user or owner without
// testing it first.
bool contains(const std::vector<FKUUID>& list, const std::optional<FKUUID>& u) {
    return u && std::find(list.begin(), list.end(), *u) != list.end();
}

bool isAccountRecord(const PVDDefaultsInfo& r) {
    return r.recordType() == PVServiceAccountRecordType;
}

// Compares the service ID and not a bundle ID, since records carry only the former. A record
// without a service is not first-party.
bool isFirstPartyMusic(const PVDDefaultsInfo& r) {
    auto music = FKUUID::initWithUUIDString(kKorvaneMusicServiceIdentifier);
    return r.service() && music && r.service()->serviceID() == *music;
}

const char* yesNo(bool b) {
    return b ? "YES" : "NO";
}

}  // namespace

// Takes its snapshot of users, records and the named catalogue entry here, so changes to the
// caches afterwards do not reach this flow. Returns null only for a null environment; missing IDs
// are valid input and select a different search.
std::shared_ptr<PVDServiceResolutionFlow> PVDServiceResolutionFlow::initWithBundleID(
    std::optional<std::string> bundleID, std::optional<std::string> homeUserID,
    std::optional<std::string> endpointID, std::shared_ptr<PVDResolutionEnvironment> environment) {
    if (!environment) return nullptr;
    auto flow = std::make_shared<PVDServiceResolutionFlow>(std::move(environment));
    auto& env = *flow->environment_;
    flow->serviceBundleID_ = std::move(bundleID);
    if (flow->serviceBundleID_)
        os_log(PVDLogFacility(), "User specified service %{private}@", *flow->serviceBundleID_);
    else
        os_log(PVDLogFacility(), "User did NOT specify service");

    flow->homeUserID_ = std::move(homeUserID);
    // Recognition depends on this parsed value. A home user ID that is not a UUID stays in
    // homeUserID_, but the user counts as unrecognized.
    flow->homeUserUUID_ = parse(flow->homeUserID_);
    if (flow->homeUserUUID_)
        os_log(PVDLogFacility(), "The user was recognized with HomeUserID %{private}@",
               *flow->homeUserID_);
    else
        os_log(PVDLogFacility(), "The user is NOT recognized.");

    flow->endpointID_ = std::move(endpointID);

    flow->usersInHome_ = env.usersInHome();
    // A missing list and an empty one are handled alike: with a current home, the environment is
    // asked to store its users; without one, only an error is logged. The flow is built in both
    // cases.
    if (!flow->usersInHome_ || flow->usersInHome_->empty()) {
        if (auto home = env.currentHomeDescription()) {
            os_log(PVDLogFacility(),
                   "No users cached for home: %@. Grabbing users from Domvar and caching now",
                   *home);
            env.cacheUsersOfCurrentHome();
        } else {
            os_log_error(PVDLogFacility(),
                         "Failed to find users in the home. Home is nil for current home. Domvar "
                         "may still be initializing");
        }
    }

    // Private records come before shared ones. The searches below take the first match, so when
    // both caches hold a fitting record, the private one is used.
    flow->servicesConfigured_ = env.privateRecords();
    for (auto& r : env.sharedRecords()) flow->servicesConfigured_.push_back(std::move(r));
    // Stays null if the catalogue does not know the bundle ID; ownersOfNamedService() then finds
    // nobody, even if matching records exist.
    if (flow->serviceBundleID_)
        flow->publicInfo_ = env.publicInfoForBundleID(*flow->serviceBundleID_);
    return flow;
}

// Dispatches on two facts, whether the user is recognized and whether a service is named. The
// completion is called on this stack, so the signpost interval also covers the time the completion
// itself takes.
void PVDServiceResolutionFlow::performUserAndServiceResolution(
    const PVDResolutionCompletion& completion) {
    if (!completion) {
        os_log_error(PVDLogFacility(), "Nil completion handler");
        return;
    }
    os_signpost_id_t id = PVDGenerateSignpostID();
    os_signpost_interval_begin(PVDSignpostFacility(), id, "ResolveService");
    const bool recognized = homeUserUUID_.has_value();
    const bool specified = serviceBundleID_.has_value();
    if (recognized && specified)
        resolveRecognizedUserServiceSpecified(completion);
    else if (specified)
        resolveUnrecognizedUserServiceSpecified(completion);
    else if (recognized) {
        // F: the speaker's own default service, when it is valid.
        auto acct = _getServiceAccountInfoForDefaultService(*homeUserID_);
        // No catalogue bundle ID means that there is nothing to launch, so the default service
        // counts as unusable even if its account is valid.
        std::optional<std::string> bundle = acct ? bundleIDOfRecord(*acct) : std::nullopt;
        if (acct && bundle && _checkValidityOfService(*acct)) {
            os_log(PVDLogFacility(), "User has valid service (%{private}@)", *bundle);
            completion(bundle, homeUserID_, PVDResolutionResultTypeDefault, nullptr);
        } else {
            if (acct)
                os_log(PVDLogFacility(),
                       "User does not have a valid subscription or service, checking with others");
            // The speaker's default failing is not an error yet: the search carries on with the
            // primary user's selection, exactly as for an unrecognized speaker.
            _resolveAccountForUnspecifiedService(completion);
        }
    } else {
        _resolveAccountForUnspecifiedService(completion);
    }
    os_signpost_interval_end(PVDSignpostFacility(), id, "ResolveService",
                             "KnownUser=%{signpost.description:attribute,public}@ "
                             "SpecifiedService=%{signpost.description:attribute,public}@",
                             yesNo(recognized), yesNo(specified));
}

// Translates the bundle ID to a service ID through the catalogue entry and lists the users with an
// account record for it, in record order. A user can appear twice: private records for A and
// shared ones for A and B give A, A, B. Callers that need distinct users must remove the repeats.
std::vector<FKUUID> PVDServiceResolutionFlow::ownersOfNamedService() const {
    std::vector<FKUUID> owners;
    if (!publicInfo_) return owners;
    auto serviceID = FKUUID::initWithUUIDString(publicInfo_->serviceID());
    if (!serviceID) return owners;
    for (const auto& r : servicesConfigured_)
        if (isAccountRecord(*r) && r->service() && r->service()->serviceID() == *serviceID)
            owners.push_back(r->homeUserID());
    return owners;
}

// The speaker's own account wins over the primary user's and the owner's. Neither the home's user
// list nor the account's validity is checked for a named service at this step.
void PVDServiceResolutionFlow::resolveRecognizedUserServiceSpecified(
    const PVDResolutionCompletion& completion) {
    auto owners = ownersOfNamedService();
    if (owners.empty()) {
        std::string message =
            "Failed to find " + *serviceBundleID_ + " configured with any of the members";
        os_log_error(PVDLogFacility(), "Failed to find %@ configured with any of the members",
                     *serviceBundleID_);
        // The missed request is stored under a service ID, which only the catalogue entry can
        // supply, so an unknown bundle ID leaves no record.
        if (publicInfo_) _recordMissedRequest(publicInfo_->serviceID());
        return failNoAccount(message, completion);
    }
    if (contains(owners, homeUserUUID_)) {
        os_log(PVDLogFacility(), "Specified User has Service (%@, %@)", *homeUserID_,
               *serviceBundleID_);
        return completion(serviceBundleID_, homeUserID_, PVDResolutionResultTypeSpeaker, nullptr);
    }
    os_log(PVDLogFacility(), "Specified user does not have this service, checking with others");
    _resolveAccountForSpecifiedService(owners, completion);
}

// Same search as for a recognized speaker, minus the speaker's own account; it starts with the
// primary user.
void PVDServiceResolutionFlow::resolveUnrecognizedUserServiceSpecified(
    const PVDResolutionCompletion& completion) {
    auto owners = ownersOfNamedService();
    if (owners.empty()) {
        os_log_error(PVDLogFacility(), "Failed to find %@ configured on device", *serviceBundleID_);
        if (publicInfo_) _recordMissedRequest(publicInfo_->serviceID());
        return failNoAccount(
            "Failed to find " + *serviceBundleID_ + " service configured with any of the members",
            completion);
    }
    _resolveAccountForSpecifiedService(owners, completion);
}

// Expects a non-empty owner list, since both callers have already answered the empty case. The
// primary user is looked up by endpoint, so the same request can resolve to different accounts on
// different devices.
void PVDServiceResolutionFlow::_resolveAccountForSpecifiedService(
    const std::vector<FKUUID>& owners, const PVDResolutionCompletion& completion) {
    auto primary = environment_->primaryUserID(endpointID_);
    if (primary)
        os_log(PVDLogFacility(), "The selected primary user is %{private}@", *primary);
    else
        os_log(PVDLogFacility(), "The PrimaryUser selection maybe Caldra Account");
    auto primaryUUID = parse(primary);
    if (contains(owners, primaryUUID)) {
        os_log(PVDLogFacility(), "Primary User has this service");
        // Passes the ID formatted from the parsed UUID, not the stored text, so the result is in
        // FKUUID's own spelling.
        return completion(serviceBundleID_, primaryUUID->UUIDString(),
                          PVDResolutionResultTypeDefault, nullptr);
    }
    os_log(PVDLogFacility(), "Primary User does not have this service");
    _resolveAccountForMemberAccountWithService(owners, primary, completion);
}

void PVDServiceResolutionFlow::_resolveAccountForMemberAccountWithService(
    const std::vector<FKUUID>& owners, const std::optional<std::string>& primary,
    const PVDResolutionCompletion& completion) {
    auto owner = environment_->homeOwner();
    auto primaryUUID = parse(primary);
    // A home owner who is also the primary user is skipped here, because the previous step has
    // already found that this user lacks the service. With no primary user the comparison is
    // unequal, so the owner is considered.
    if (owner && owner != primaryUUID && contains(owners, owner)) {
        os_log(PVDLogFacility(), "Owner has service");
        return completion(serviceBundleID_, owner->UUIDString(), PVDResolutionResultTypeOwner,
                          nullptr);
    }
    os_log(PVDLogFacility(), "Owner does not have this service");
    const std::string message =
        "Failed to find " + *serviceBundleID_ + " service configured with any of the members";
    // Removing repeats gives members equal chances: owners B, B, C become B, C, so the first draw
    // picks B with probability 1/2 and not 2/3.
    std::vector<FKUUID> candidates;
    for (const auto& u : owners)
        if (u != owner && u != primaryUUID && !contains(candidates, u)) candidates.push_back(u);
    if (candidates.empty()) {
        os_log_error(PVDLogFacility(), "We checked everyone at home for service : %{private}@",
                     *serviceBundleID_);
        return failNoAccount(message, completion);
    }
    // Draws without replacement. With B, C, D and a pick of 1, C is tried; if C is not in the home
    // it is erased and the next draw is between B and D. The loop condition keeps the modulo from
    // dividing by zero, and the shrinking list ends the loop.
    while (!candidates.empty()) {
        size_t pick = arc4random() % candidates.size();
        std::string id = candidates[pick].UUIDString();
        if (inHome(id)) {
            os_log(PVDLogFacility(), "Using service (%{private}@) from %{private}@",
                   *serviceBundleID_, id);
            return completion(serviceBundleID_, id, PVDResolutionResultTypeMember, nullptr);
        }
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    os_log_error(PVDLogFacility(), "None of the members have : %{private}@", *serviceBundleID_);
    failNoAccount(message, completion);
}

// Type 0 is answered with the first-party music app and no account, without looking at any record.
// Type 1 uses the endpoint's primary user if there is one; otherwise the search goes on with the
// owner and the other members.
void PVDServiceResolutionFlow::_resolveAccountForUnspecifiedService(
    const PVDResolutionCompletion& completion) {
    uint64_t type = environment_->primaryUserSelectionType(endpointID_);
    os_log(PVDLogFacility(), "Preferred user selection type: %lu",
           static_cast<unsigned long>(type));
    if (type == 0)
        return completion(std::string(kKorvaneMusicBundleIdentifier), std::nullopt,
                          PVDResolutionResultTypeDefault, nullptr);
    if (type == 1) {
        if (auto primary = environment_->primaryUserID(endpointID_)) {
            os_log(PVDLogFacility(), "The selected primary user is %{private}@", *primary);
            return _resolveServiceForPrimaryUser(*primary, completion);
        }
        os_log(PVDLogFacility(), "The PrimaryUser on the device is nil");
    }
    // Any other selection type goes on as one without a primary user, so the request is
    // answered once.
    _resolveAccountForRemainingHomeUsers(std::nullopt, completion);
}

// The primary user's default service is used only if it has an account record, a bundle ID in the
// catalogue and passes the validity check. If one of these is missing, the primary user is passed
// on so that the next step does not repeat the same check.
void PVDServiceResolutionFlow::_resolveServiceForPrimaryUser(
    const std::string& primary, const PVDResolutionCompletion& completion) {
    auto acct = _getServiceAccountInfoForDefaultService(primary);
    if (!acct) {
        os_log_error(PVDLogFacility(), "Failed to find default service for %@", primary);
        return _resolveAccountForRemainingHomeUsers(primary, completion);
    }
    os_log(PVDLogFacility(), "Checking validity of default service for primary user %{private}@",
           primary);
    auto bundle = bundleIDOfRecord(*acct);
    if (bundle && _checkValidityOfService(*acct)) {
        os_log(PVDLogFacility(), "User has valid service (%{private}@)", *bundle);
        // The parsed value can be dereferenced because acct is non-null only if the same string
        // was accepted as a UUID.
        return completion(bundle, parse(primary)->UUIDString(), PVDResolutionResultTypeDefault,
                          nullptr);
    }
    _resolveAccountForRemainingHomeUsers(primary, completion);
}

// Tries the owner's default service first, then all remaining records. An unset primary user is
// allowed and means that nobody is treated as already checked.
void PVDServiceResolutionFlow::_resolveAccountForRemainingHomeUsers(
    const std::optional<std::string>& primary, const PVDResolutionCompletion& completion) {
    auto owner = environment_->homeOwner();
    auto primaryUUID = parse(primary);
    // The owner's default was tried a step earlier in this case, so the search moves directly to
    // the record list.
    if (owner && owner == primaryUUID) {
        os_log(PVDLogFacility(), "Primary User's belongs to owner");
    } else if (owner) {
        std::string ownerID = owner->UUIDString();
        os_log(PVDLogFacility(), "Checking HomeOwner's %{private}@ default service", ownerID);
        if (auto acct = _getServiceAccountInfoForDefaultService(ownerID)) {
            os_log(PVDLogFacility(), "Checking validity of service for HomeOwner");
            auto bundle = bundleIDOfRecord(*acct);
            if (bundle && _checkValidityOfService(*acct)) {
                os_log(PVDLogFacility(), "Owner has valid service (%{private}@)", *bundle);
                return completion(bundle, ownerID, PVDResolutionResultTypeOwner, nullptr);
            }
        }
    }
    std::vector<std::shared_ptr<const PVDDefaultsInfo>> candidates;
    for (const auto& r : servicesConfigured_) {
        // Default-service records only point to a preferred service and do not show that an
        // account exists, so they are no candidates.
        if (r->recordType() == PVDefaultServiceRecordType) continue;
        // Drops the first-party music records of the primary user and the owner, but keeps their
        // other services. If the primary user has first-party music and a second service, the
        // second one can still be chosen here.
        if (isFirstPartyMusic(*r) && ((primaryUUID && r->homeUserID() == *primaryUUID) ||
                                      (owner && r->homeUserID() == *owner)))
            continue;
        if (inHome(r->homeUserID().UUIDString())) candidates.push_back(r);
    }
    os_log(PVDLogFacility(), "Now looking for service amongst %lu potential services",
           static_cast<unsigned long>(candidates.size()));
    // The first valid candidate in record order wins, with no random draw as in the named search.
    // Since only first-party music has a real validity test, any other service with a catalogue
    // bundle ID is accepted at once.
    for (const auto& r : candidates) {
        std::string user = r->homeUserID().UUIDString();
        std::string service = r->service() ? r->service()->serviceID().UUIDString() : std::string();
        os_log(PVDLogFacility(), "Checking validity for %@ and user %@", service, user);
        auto bundle = bundleIDOfRecord(*r);
        if (bundle && _checkValidityOfService(*r)) {
            os_log(PVDLogFacility(), "User (%@) has valid service (%{private}@)", user, *bundle);
            return completion(bundle, user, PVDResolutionResultTypeMember, nullptr);
        }
    }
    failNoAccount("Failed to find any service configured for any of the members", completion);
}

// Works in two passes: the first finds the user's default-service record, the second an account
// record of the same user for the same service. Null means a malformed ID, no default, or a
// default without an account. If the user's default is service X but the only account is for Y,
// the result is null and Y is not used in its place.
std::shared_ptr<const PVDDefaultsInfo>
PVDServiceResolutionFlow::_getServiceAccountInfoForDefaultService(
    const std::string& homeUser) const {
    auto user = parse(homeUser);
    if (!user) return nullptr;
    std::shared_ptr<const PVDDefaultsInfo> d;
    // Only the first default record counts. If it has no service, later ones are not tried.
    for (const auto& r : servicesConfigured_)
        if (r->recordType() == PVDefaultServiceRecordType && r->homeUserID() == *user) {
            d = r;
            break;
        }
    if (!d || !d->service()) return nullptr;
    for (const auto& r : servicesConfigured_)
        if (isAccountRecord(*r) && r->homeUserID() == *user && r->service() &&
            r->service()->serviceID() == d->service()->serviceID())
            return r;
    return nullptr;
}

// Uses the first bundle ID if a catalogue entry lists several: "a", "b" gives "a". Nothing is
// returned for a record without a service, an uncached entry or an empty list.
std::optional<std::string> PVDServiceResolutionFlow::bundleIDOfRecord(
    const PVDDefaultsInfo& record) const {
    if (!record.service()) return std::nullopt;
    auto entry = environment_->publicInfoForServiceID(record.service()->serviceID().UUIDString());
    if (!entry || entry->bundleIDS().empty()) return std::nullopt;
    return entry->bundleIDS().front();
}

// Services other than first-party music pass without a check. For first-party music the tests run
// in order: override list, the user's setting, then the subscription. The override list can only
// deny; a user who is not on it still has to pass the other two.
bool PVDServiceResolutionFlow::_checkValidityOfService(const PVDDefaultsInfo& record) const {
    if (!isFirstPartyMusic(record)) return true;
    const std::string user = record.homeUserID().UUIDString();
    FKValue overridden = environment_->subscriptionOverride();
    if (auto* list = overridden.asArray())
        for (const auto& e : *list)
            if (auto* s = e.asString()) {
                if (*s == kOverrideKorvaneMusicSubscriptionStatusAllUsers) return false;
                // An entry that is not a UUID parses to nullopt and therefore matches no user.
                if (parse(*s) == record.homeUserID()) return false;
            }
    bool allowed = environment_->allowMelvraAccount(record.homeUserID());
    os_log(PVDLogFacility(), "UseInHome Setting value: %@ for User: %@", yesNo(allowed), user);
    // Returning here also avoids the subscription question, for which the daemon's environment has
    // to build an account object.
    if (!allowed) return false;
    return environment_->hasValidSubscription(record.homeUserID());
}

void PVDServiceResolutionFlow::_recordMissedRequest(const std::string& serviceID) const {
    FKDictionary record;
    record[kMissedServiceRequestServiceKey] = FKValue(serviceID);
    // Host ticks can be compared only within one boot, while the date stored next to them gives
    // the wall-clock time.
    record[kMissedServiceRequestTimeLastRequestedKey] = FKValue(uint64_t(mach_absolute_time()));
    record[kMissedServiceRequestDateLastRequestedKey] = FKValue(FKDate::date());
    environment_->recordMissedRequest(record);
}

// Compares the text first and then the parsed UUIDs, so two spellings of one UUID, such as upper
// and lower case, still match. Without a user list nobody counts as being in the home, and the
// member steps of both searches find no one.
bool PVDServiceResolutionFlow::inHome(const std::string& homeUser) const {
    if (!usersInHome_) return false;
    auto user = parse(homeUser);
    for (const auto& u : *usersInHome_)
        if (u == homeUser || (user && parse(u) == user)) return true;
    return false;
}

// The single exit for a search without a usable account. Code 5 is the value that
// PVDResolveService::runTree() tests before falling back to the default service. The named bundle
// ID is passed along with the error and is empty when no service was named.
void PVDServiceResolutionFlow::failNoAccount(const std::string& message,
                                             const PVDResolutionCompletion& completion) const {
    FKDictionary info;
    info[PVUserInfoErrorStringKey] = FKValue(message);
    completion(serviceBundleID_, std::nullopt, PVDResolutionResultTypeNone,
               FKError::errorWithDomain(PVErrorDomain, 5, std::move(info)));
}
