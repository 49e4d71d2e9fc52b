/*
 * Builds sets of service app infos by joining a user's service records with the public catalogue,
 * both read from the environment. The result separates two cases: an absent set means that no
 * usable service record was found, while an empty one means that there was nothing to list. The
 * public methods differ in how they pass this on: a lookup for a given user flattens absent to
 * empty, and a lookup for the primary user keeps the difference, which
 * activeApplicationRecordInfo() turns into an error.
 */
#include "PVDAppSelectionAssistant.h"

#include <algorithm>

#include "PVDLogFacility.h"
#include "provisa/ProvisaConstants.h"

namespace {

std::shared_ptr<const PVServiceAppInfo> appInfoOf(const PVPublicDBInfo& entry) {
    // The first bundle ID becomes the main one and the full list, first included, becomes the
    // alternates: {a, b} gives main a and alternates {a, b}. An entry without bundle IDs gets an
    // empty main one.
    auto info = std::make_shared<PVServiceAppInfo>(
        entry.serviceName(), entry.bundleIDS().empty() ? std::string() : entry.bundleIDS().front());
    info->setAlternateBundleIDS(entry.bundleIDS());
    return info;
}

bool isExcluded(const std::string& bundleID) {
    // The list ends with a null pointer, which stops the loop, so that terminator has to stay
    // last.
    for (const char* const* b = kExcludedBundleIDs; *b; ++b)
        if (bundleID == *b) return true;
    return false;
}

}  // namespace

void PVDServiceAppInfoSetInsert(PVDServiceAppInfoSet& set,
                                std::shared_ptr<const PVServiceAppInfo> info) {
    if (!info) return;
    // A linear scan with isEqual() keeps the vector free of duplicates and in insertion order.
    for (const auto& e : set)
        if (e->isEqual(*info)) return;
    set.push_back(std::move(info));
}

std::optional<PVDServiceAppInfoSet> PVDAppSelectionAssistant::_getApplicationInformationFor(
    const std::optional<FKUUID>& user) {
    if (!user) {
        os_log_error(PVDLogFacility(), "%s Nil homeUserID", __func__);
        return std::nullopt;
    }
    auto owner = environment_->homeOwner();
    // The home owner's records are in the private list, everyone else's in the shared one. With no
    // known owner the shared list is used.
    PVDRecordList records =
        owner && *owner == *user ? environment_->privateRecords() : environment_->sharedRecords();
    PVDServiceAppInfoSet set;
    bool any = false;
    for (const auto& r : records) {
        if (r->recordType() != PVServiceAccountRecordType || r->homeUserID() != *user ||
            !r->service() || r->service()->authFatalError())
            continue;
        // Set before the catalogue lookup: a user whose only service is not in the catalogue gets
        // an empty set, not an absent one.
        any = true;
        if (auto entry =
                environment_->publicInfoForServiceID(r->service()->serviceID().UUIDString()))
            PVDServiceAppInfoSetInsert(set, appInfoOf(*entry));
    }
    if (!any) {
        os_log_error(PVDLogFacility(),
                     "%{private}@ does not have any services configured in the home",
                     user->UUIDString());
        return std::nullopt;
    }
    return set;
}

std::optional<PVDServiceAppInfoSet> PVDAppSelectionAssistant::_appServiceInfoForPrimaryUser() {
    if (auto primary = environment_->primaryUserID(std::nullopt)) {
        auto uuid = FKUUID::initWithUUIDString(*primary);
        // An identifier that doesn't parse as a UUID is passed on as no user, which logs an error
        // and gives an absent result.
        return _getApplicationInformationFor(uuid ? std::optional<FKUUID>(*uuid) : std::nullopt);
    }
    PVDServiceAppInfoSet set;
    // Without a primary user, selection type 0 offers the built-in music app alone, and other
    // types give an empty set.
    if (environment_->primaryUserSelectionType(std::nullopt) == 0) {
        auto music = std::make_shared<PVServiceAppInfo>(kKorvaneMusicApplicationIdentifier,
                                                        kKorvaneMusicBundleIdentifier);
        music->setAlternateBundleIDS({kKorvaneMusicBundleIdentifier});
        set.push_back(std::move(music));
    }
    return set;
}

std::optional<PVDServiceAppInfoSet> PVDAppSelectionAssistant::appServiceInfoForUser(
    const std::optional<FKUUID>& user) {
    if (!user) return _appServiceInfoForPrimaryUser();
    auto set = _getApplicationInformationFor(user);
    return set ? *set : PVDServiceAppInfoSet();
}

std::map<std::string, PVDServiceAppInfoSet> PVDAppSelectionAssistant::appServiceInfoForUsers(
    const std::vector<FKUUID>& users) {
    std::map<std::string, PVDServiceAppInfoSet> out;
    // The dereference relies on appServiceInfoForUser() returning a set whenever a user is given.
    // A repeated user is looked up again and overwrites its own entry.
    for (const auto& u : users) out[u.UUIDString()] = *appServiceInfoForUser(u);
    return out;
}

std::optional<PVDServiceAppInfoSet>
PVDAppSelectionAssistant::appServiceInfoForAllThirdPartyServices() {
    auto list = environment_->publicInfo();
    if (!list) return std::nullopt;
    PVDServiceAppInfoSet set;
    // Only the first bundle ID is compared with the exclusions, and entries without one are
    // skipped before front() is called.
    for (const auto& entry : *list)
        if (!entry->bundleIDS().empty() && !isExcluded(entry->bundleIDS().front()))
            PVDServiceAppInfoSetInsert(set, appInfoOf(*entry));
    return set;
}

void PVDAppSelectionAssistant::activeApplicationRecordInfo(
    const std::optional<FKUUID>& user,
    const std::function<void(std::optional<PVDServiceAppInfoSet>, FKErrorPtr)>& handler) {
    if (!handler) return;
    auto set = appServiceInfoForUser(user);
    // Reached only when no user was given and the primary user's lookup came back absent; a given
    // user without services gets an empty set and no error.
    if (!set)
        return handler(std::nullopt,
                       FKError::make(PVErrorDomain, 5,
                                     "User does not have any service configured in the Home"));
    handler(set, nullptr);
}
