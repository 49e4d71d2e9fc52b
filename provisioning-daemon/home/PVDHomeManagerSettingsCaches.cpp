// The home settings caches that PVDHomeManager keeps in the settings suite, and the framework
// callbacks that keep them current.
#include "PVDConstants.h"
#include "PVDHomeManager.h"
#include "PVDLogFacility.h"
#include "PVDSettingsDefaults.h"
#include "plavorainterfacekit/PLVFeatureStatus.h"
#include "provisa/DVUser+Provisa.h"
#include "provisa/PVAnalytics.h"
#include "provisa/ProvisaConstants.h"

namespace {

const std::shared_ptr<FKUserDefaults>& settings() {
    return PVDSettingsDefaults::settingsDefaults()->userSettingsDefaults();
}

bool homeMediaSettingsEnabled() {
    return PLVFeatureStatus::isHomeMediaSettingsEnabled();
}

// Hands back a copy, empty when nothing is stored under the key. To change a record, a caller
// holds recordsMu_ from this read until it has written the copy back; otherwise an update made in
// between is lost.
FKDictionary storedDictionary(const char* key) {
    auto d = settings()->dictionaryForKey(key);
    return d ? *d : FKDictionary{};
}

// Homes are matched by identifier, so two objects for one home count as the same. A null on either
// side gives false, even if both are null, so user callbacks are ignored while the accessory's
// home is unknown.
bool sameHome(const std::shared_ptr<DVHome>& a, const std::shared_ptr<DVHome>& b) {
    return a && b && a->uniqueIdentifier() == b->uniqueIdentifier();
}

}  // namespace

std::optional<FKUUID> PVDHomeManager::homeOwnerUniqueIdentifier() {
    // Answers from the stored ID if it parses, and otherwise from the current home, storing what
    // it finds. A stored text that is no UUID thus falls through and is overwritten once an owner
    // is known. The lock is held across currentHome(), which takes readinessLock_, so recordsMu_
    // must not be taken while readinessLock_ is held.
    std::lock_guard<std::recursive_mutex> lock(recordsMu_);
    if (auto stored = settings()->stringForKey(kAccessoryOwnerUserIDKey))
        if (auto id = FKUUID::initWithUUIDString(*stored)) return id;
    auto home = currentHome();
    if (!home) return std::nullopt;
    auto owner = home->owner();
    if (!owner) return std::nullopt;
    settings()->setObject(FKValue(owner->uniqueIdentifier().UUIDString()),
                          kAccessoryOwnerUserIDKey);
    return owner->uniqueIdentifier();
}

void PVDHomeManager::updateCachedDataWithUsersInHome(const std::shared_ptr<DVHome>& home) {
    if (!home) {
        os_log_error(PVDLogFacility(), "%s Nil Home Passed",
                     "-[PVDHomeManager updateCachedDataWithUsersInHome:]");
        return;
    }
    _handleUsersChangedInHome(home->allUsers());
}

void PVDHomeManager::_handleUsersChangedInHome(const std::vector<std::shared_ptr<DVUser>>& users) {
    // An empty list leaves the stored one as it is. A list with users replaces it whole, so a user
    // missing from it drops out of the record.
    if (users.empty()) return;
    FKArray ids;
    for (const auto& u : users) ids.push_back(FKValue(u->uniqueIdentifier().UUIDString()));
    os_log_debug(PVDLogFacility(), "Updating usersInHome cachedInfo with %@", FKValue(ids));
    std::lock_guard<std::recursive_mutex> lock(recordsMu_);
    settings()->setObject(FKValue(std::move(ids)), kAccessoryUsersInAccessoryHomeKey);
}

void PVDHomeManager::_addUserSettingsDelegate(const std::shared_ptr<DVHome>& home) {
    constexpr const char* kName = "-[PVDHomeManager _addUserSettingsDelegate:]";
    if (!home) {
        os_log_error(PVDLogFacility(), "%s Nil Home", kName);
        return;
    }
    auto users = home->allUsers();
    if (users.empty()) {
        os_log_error(PVDLogFacility(), "%s Home does not have any users present. AllUsers is Nil",
                     kName);
        return;
    }
    bool media = homeMediaSettingsEnabled();
    for (const auto& u : users) {
        // The user delegate brings listening history changes, which are handled only with home
        // media settings on. The settings delegate brings changed key paths and is set either way,
        // unless the user has no settings for this home.
        if (media) u->setDelegate(weak_from_this());
        if (auto s = u->userSettingsForHome(home)) s->settings()->setDelegate(weak_from_this());
    }
}

// Changes one user's entry and keeps the rest: with {A: true} stored, a call for B with false
// writes {A: true, B: false}. logFormat must take two arguments, the method name and then the
// dictionary.
void PVDHomeManager::_updateUserBoolean(const char* defaultsKey, const FKUUID& user, bool value,
                                        const char* logFormat) {
    std::lock_guard<std::recursive_mutex> lock(recordsMu_);
    FKDictionary d = storedDictionary(defaultsKey);
    d[user.UUIDString()] = FKValue(value);
    os_log_info(PVDLogFacility(), logFormat, "-[PVDHomeManager _updateUserBoolean]", FKValue(d));
    settings()->setObject(FKValue(std::move(d)), defaultsKey);
}

void PVDHomeManager::_updateAllowInHomePreferenceForUser(const FKUUID& user, bool value) {
    _updateUserBoolean(kHomeAllowMelvraAccountUserIDMap, user, value,
                       "%s useInHomeCachesValues %@");
}

void PVDHomeManager::_updateAllowExplicitContentPreferenceForUser(const FKUUID& user, bool value) {
    _updateUserBoolean(kHomeAllowExplicitContentUserIDMap, user, value,
                       "%s allowExplicitContent Cached values %@");
}

void PVDHomeManager::_updateAllowInHomePreferenceForAllUsers(const std::shared_ptr<DVHome>& home) {
    _updateSettingsCacheForAllUsers(home, allowMelvraAccountSettingsKeyPath,
                                    kHomeAllowMelvraAccountUserIDMap);
}

void PVDHomeManager::_updateAllowExplicitContentPreferenceForAllUsers(
    const std::shared_ptr<DVHome>& home) {
    _updateSettingsCacheForAllUsers(home, allowExplicitContentSettingsKeyPath,
                                    kHomeAllowExplicitContentUserIDMap);
}

// Builds the whole map afresh from the home's users instead of editing the stored one, so entries
// of users who have left disappear. With {A, B, C} stored and only A and B in the home, the new
// map has A and B. An unsupported key path returns before the write and leaves the stored map
// untouched.
void PVDHomeManager::_updateSettingsCacheForAllUsers(const std::shared_ptr<DVHome>& home,
                                                     const std::string& keyPath,
                                                     const char* defaultsKey) {
    if (!home) {
        os_log_error(PVDLogFacility(),
                     "Failed to sync values of cache for %@ setting, nil AccessoryHome passed",
                     keyPath);
        return;
    }
    FKDictionary d;
    for (const auto& u : home->allUsers()) {
        bool value;
        if (keyPath == allowMelvraAccountSettingsKeyPath)
            value = pv_allowMelvraAccountInHome(u, home);
        else if (keyPath == allowExplicitContentSettingsKeyPath)
            value = pv_allowExplicitContentInHome(u, home);
        else {
            os_log_error(PVDLogFacility(), "Unsupported settingKeyPath, %@", keyPath);
            return;
        }
        d[u->uniqueIdentifier().UUIDString()] = FKValue(value);
    }
    // The users' values have been read before the lock is taken, which keeps those framework calls
    // out of it. An equal map is not written again; a missing one is written even if the new map
    // is empty.
    std::lock_guard<std::recursive_mutex> lock(recordsMu_);
    auto stored = settings()->dictionaryForKey(defaultsKey);
    if (!stored || *stored != d) settings()->setObject(FKValue(std::move(d)), defaultsKey);
}

// Keeps two cases apart: nullopt for no control, and an empty array for a control that names no
// accessory recorded here. The device itself is listed under a fixed key, endpoints under their
// UUID, and other accessories not at all. A control naming this device, endpoint E and a plain
// accessory X gives [kCurrentAccessoryUserSettingIdentifierKey, E].
std::optional<FKArray> PVDHomeManager::listeningHistoryList(
    const std::shared_ptr<DVUserListeningHistoryUpdateControl>& control) {
    if (!control) return std::nullopt;
    auto current = currentAccessory();
    FKArray keys;
    for (const auto& a : control->accessories()) {
        // Tested first, so the device gets the fixed key even if it also counts as an endpoint.
        // While currentAccessory() is null the test fails, and the device is treated like the
        // others.
        if (current && a->uniqueIdentifier() == current->uniqueIdentifier())
            keys.push_back(FKValue(kCurrentAccessoryUserSettingIdentifierKey));
        else if (a->isEndpoint())
            keys.push_back(FKValue(a->uniqueIdentifier().UUIDString()));
    }
    return keys;
}

void PVDHomeManager::_updateListeningHistoryPreferenceForUser(
    const std::string& user, const std::shared_ptr<DVUserListeningHistoryUpdateControl>& control) {
    auto list = listeningHistoryList(control);
    std::lock_guard<std::recursive_mutex> lock(recordsMu_);
    FKDictionary d = storedDictionary(kHomeUpdateListeningHistoryUserIDMap);
    // A null control leaves the user's entry as it was, while an empty list replaces it with an
    // empty array.
    if (list) d[user] = FKValue(std::move(*list));
    settings()->setObject(FKValue(std::move(d)), kHomeUpdateListeningHistoryUserIDMap);
}

void PVDHomeManager::_updateListeningHistorySettingPreferenceForAllUsers(
    const std::shared_ptr<DVHome>& home) {
    constexpr const char* kName =
        "-[PVDHomeManager _updateListeningHistorySettingPreferenceForAllUsers:]";
    if (!home) {
        os_log_error(PVDLogFacility(), "%s Nil Home", kName);
        return;
    }
    FKDictionary d;
    for (const auto& u : home->allUsers()) {
        auto control = u->userListeningHistoryUpdateControlForHome(home);
        if (!control) {
            os_log_error(PVDLogFacility(), "%s Nil DVUserListeningHistoryUpdateControl", kName);
            continue;
        }
        // The dereference holds because listeningHistoryList() returns nullopt only for a null
        // control, which was skipped above. A skipped user has no entry in the new map, so an
        // older entry goes too.
        d[u->uniqueIdentifier().UUIDString()] = FKValue(*listeningHistoryList(control));
    }
    std::lock_guard<std::recursive_mutex> lock(recordsMu_);
    auto stored = settings()->dictionaryForKey(kHomeUpdateListeningHistoryUserIDMap);
    if (!stored || *stored != d) {
        os_log_debug(PVDLogFacility(), "Updating UpdateListeningHistoryMap %@", FKValue(d));
        settings()->setObject(FKValue(std::move(d)), kHomeUpdateListeningHistoryUserIDMap);
    }
}

bool PVDHomeManager::listeningHistorySetting(const std::optional<FKUUID>& user,
                                             const std::optional<FKUUID>& accessoryID) {
    // The answer comes from the framework's control, not from the cache; the user's cache entry is
    // refreshed on the way. False also covers the failures: no user ID, home data not ready, a
    // user unknown to the home, no accessory, no control. Without an accessory ID the question is
    // about the device itself.
    constexpr const char* kName = "-[PVDHomeManager listeningHistorySetting:accessoryID:]";
    if (!user) {
        os_log_error(PVDLogFacility(), "%s Nil HomeUserID", kName);
        return false;
    }
    auto home = currentHome();
    auto dvUser = home ? home->userWithIdentifier(*user) : nullptr;
    if (!dvUser) {
        os_log_error(PVDLogFacility(), "%s Nil DVUser for userID %@ in home %@", kName, *user,
                     home);
        return false;
    }
    std::optional<FKUUID> accessory = accessoryID;
    if (!accessory)
        if (auto current = currentAccessory()) accessory = current->uniqueIdentifier();
    if (!accessory) {
        os_log_error(PVDLogFacility(), "%s Accessory uniqueIdentifier is Nil", kName);
        return false;
    }
    auto control = dvUser->userListeningHistoryUpdateControlForHome(home);
    // Membership here is wider than the cached list: an accessory that is neither this device nor
    // an endpoint gives true if the control names it, though listeningHistoryList() leaves it out.
    bool found = false;
    if (control)
        for (const auto& a : control->accessories())
            if (a->uniqueIdentifier() == *accessory) {
                found = true;
                break;
            }
    _updateListeningHistoryPreferenceForUser(user->UUIDString(), control);
    return found;
}

// ---- primary users ----

void PVDHomeManager::updatePrimaryUserOnDevice(const std::shared_ptr<DVAccessory>& accessory) {
    if (!accessory) {
        os_log_error(PVDLogFacility(), "%s Nil Accessory passed",
                     "-[PVDHomeManager updatePrimaryUserOnDevice:]");
        return;
    }
    // Endpoints share one dictionary keyed by accessory UUID, whereas the device has single keys.
    // An endpoint sent down the other branch would overwrite the device's own primary user.
    if (accessory->isEndpoint())
        _updatePrimaryUserForVeskEndpoints({accessory});
    else
        _updatePrimaryUserForCaldraAccessory(accessory);
}

void PVDHomeManager::_updatePrimaryUserForCaldraAccessory(
    const std::shared_ptr<DVAccessory>& accessory) {
    std::lock_guard<std::recursive_mutex> lock(recordsMu_);
    // A missing user removes the key, so a former primary user does not linger; an endpoint's
    // entry would stay. The selection type is written in both cases under the same lock, so
    // another holder of recordsMu_ sees a matching pair.
    if (auto user = accessory->preferredMediaUser())
        settings()->setObject(FKValue(user->uniqueIdentifier().UUIDString()),
                              kAccessoryPrimaryUserHomeUserIDKey);
    else
        settings()->removeObjectForKey(kAccessoryPrimaryUserHomeUserIDKey);
    settings()->setObject(FKValue(static_cast<long long>(accessory->preferredUserSelectionType())),
                          kAccessoryPrimaryUserTypeKey);
}

void PVDHomeManager::_updatePrimaryUserForVeskEndpoints(
    const std::vector<std::shared_ptr<DVAccessory>>& accessories) {
    std::lock_guard<std::recursive_mutex> lock(recordsMu_);
    // All accessories are merged in one read and one write. With {E1: U1} stored, E1 now without a
    // user and E2 with U2, the result is {E1: U1, E2: U2}. Entries leave through
    // _clearCachedEndpointData().
    FKDictionary d = storedDictionary(kEndpointPrimaryUserHomeUserIDKey);
    for (const auto& a : accessories) {
        auto user = a ? a->preferredMediaUser() : nullptr;
        // Nothing is set when either is absent: an endpoint without a user keeps its entry.
        if (a && user)
            d[a->uniqueIdentifier().UUIDString()] = FKValue(user->uniqueIdentifier().UUIDString());
    }
    os_log_info(PVDLogFacility(), "%s Updating PreferredUser cached info %@",
                "-[PVDHomeManager _updatePrimaryUserForVeskEndpoints:]", FKValue(d));
    settings()->setObject(FKValue(std::move(d)), kEndpointPrimaryUserHomeUserIDKey);
}

void PVDHomeManager::_updateVeskEndpointSettings() {
    if (!domvarhubManager_) return;
    auto endpoints = domvarhubManager_->activeEndpointAccessories(accessoryHome());
    if (endpoints.empty()) return;
    // Set before the users are read, so that a change in between is reported. With no active
    // endpoint this point is not reached and the stored record is left alone.
    for (const auto& e : endpoints) e->setDelegate(weak_from_this());
    _updatePrimaryUserForVeskEndpoints(endpoints);
}

void PVDHomeManager::_clearCachedEndpointData(const std::string& accessoryID) {
    std::lock_guard<std::recursive_mutex> lock(recordsMu_);
    auto d = settings()->dictionaryForKey(kEndpointPrimaryUserHomeUserIDKey);
    // With nothing stored there is nothing to remove, and no empty record is created. For an ID
    // without an entry, erase() does nothing and the same content is written back.
    if (!d || d->empty()) return;
    d->erase(accessoryID);
    settings()->setObject(FKValue(std::move(*d)), kEndpointPrimaryUserHomeUserIDKey);
}

void PVDHomeManager::_settingsForActivatedEndpoint(const FKUUID& accessoryID,
                                                   const std::shared_ptr<DVHome>& home) {
    // A null home and an accessory the home does not know end the same way: the ID is parked in
    // pendingAccessoryIDs_ for a later try, where a repeated ID is kept once. On success the ID is
    // taken off that list, which has no effect if it was not there.
    auto acc = home ? home->accessoryWithUniqueIdentifier(accessoryID) : nullptr;
    if (acc) {
        acc->setDelegate(weak_from_this());
        _updatePrimaryUserForVeskEndpoints({acc});
        std::lock_guard<std::mutex> lock(pendingMu_);
        pendingAccessoryIDs_.erase(accessoryID);
        return;
    }
    os_log_error(PVDLogFacility(), "%s Fetched Nil DVAccessory for EndpointID %@",
                 "-[PVDHomeManager _settingsForActivatedEndpoint:home:]", accessoryID);
    std::lock_guard<std::mutex> lock(pendingMu_);
    pendingAccessoryIDs_.insert(accessoryID);
}

void PVDHomeManager::_addSubscriptionsForPendingEndpoints() {
    // Works on a copy, because _settingsForActivatedEndpoint() locks pendingMu_, which is not
    // recursive, and changes the set that would be walked. With {E1, E2} pending and only E1 in
    // the home by now, E1 is erased and {E2} is left. Without a home the whole set stays pending.
    std::set<FKUUID> pending;
    {
        std::lock_guard<std::mutex> lock(pendingMu_);
        pending = pendingAccessoryIDs_;
    }
    auto home = currentHome();
    if (!home) {
        os_log_error(PVDLogFacility(), "%s Error fetching Home for accessory %@",
                     "-[PVDHomeManager _addSubscriptionsForPendingEndpoints]", pending.size());
        return;
    }
    for (const auto& id : pending) _settingsForActivatedEndpoint(id, home);
}

std::set<FKUUID> PVDHomeManager::pendingAccessoryIDs() const {
    std::lock_guard<std::mutex> lock(pendingMu_);
    return pendingAccessoryIDs_;
}

// ---- callbacks that update the caches ----

void PVDHomeManager::homeDidAddUser(const std::shared_ptr<DVHome>& home,
                                    const std::shared_ptr<DVUser>& user) {
    os_log(PVDLogFacility(), "DidAddUser Home: %{private}@ User: %{private}@", home, user);
    auto accHome = accessoryHome();
    if (!sameHome(home, accHome) || !user) {
        os_log_debug(PVDLogFacility(), "%s Received update about a user not part of AccessoryHome",
                     "-[PVDHomeManager home:didAddUser:]");
        return;
    }
    // Gives one user what the first start gives all of them, with each delegate set before the
    // values it reports on are read. The user list is rewritten from the whole home, while the
    // other maps change in this user's entry alone.
    if (auto s = user->userSettingsForHome(home)) s->settings()->setDelegate(weak_from_this());
    _updateAllowInHomePreferenceForUser(user->uniqueIdentifier(),
                                        pv_allowMelvraAccountInHome(user, home));
    _handleUsersChangedInHome(home->allUsers());
    if (homeMediaSettingsEnabled()) {
        user->setDelegate(weak_from_this());
        _updateAllowExplicitContentPreferenceForUser(user->uniqueIdentifier(),
                                                     pv_allowExplicitContentInHome(user, home));
        _updateListeningHistoryPreferenceForUser(
            user->uniqueIdentifier().UUIDString(),
            user->userListeningHistoryUpdateControlForHome(home));
    }
}

void PVDHomeManager::homeDidRemoveUser(const std::shared_ptr<DVHome>& home,
                                       const std::shared_ptr<DVUser>& user) {
    os_log(PVDLogFacility(), "DidRemoveUser Home: %{private}@ User: %{private}@", home, user);
    auto accHome = accessoryHome();
    if (!sameHome(home, accHome)) {
        os_log_debug(PVDLogFacility(), "%s Received update about a user not part of AccessoryHome",
                     "-[PVDHomeManager home:didRemoveUser:]");
        return;
    }
    // The maps are rebuilt from the users that home->allUsers() still lists, which is how the
    // departed user's entries go. The user argument serves the log alone, so it is not checked for
    // null.
    if (homeMediaSettingsEnabled()) {
        _updateAllowExplicitContentPreferenceForAllUsers(home);
        _updateListeningHistorySettingPreferenceForAllUsers(home);
    }
    _updateAllowInHomePreferenceForAllUsers(home);
    _handleUsersChangedInHome(home->allUsers());
}

void PVDHomeManager::homeDidAddAccessory(const std::shared_ptr<DVHome>& home,
                                         const std::shared_ptr<DVAccessory>& accessory) {
    os_log(PVDLogFacility(), "%s home %@ accessory %@", "-[PVDHomeManager home:didAddAccessory:]",
           home, accessory);
    // The added endpoint may be one whose activation came before the home knew it. All pending IDs
    // are tried, not just this one.
    if (accessory && accessory->isEndpoint()) _addSubscriptionsForPendingEndpoints();
}

void PVDHomeManager::accessoryDidUpdatePreferredMediaUser(
    const std::shared_ptr<DVAccessory>& accessory) {
    if (!accessory) return;
    os_log(PVDLogFacility(), "%s PrimaryUserDidUpdate %@ : PreferredUser %@ and Type: %lu",
           "-[PVDHomeManager accessoryDidUpdatePreferredMediaUser:]", accessory,
           accessory->preferredMediaUser(),
           static_cast<unsigned long>(accessory->preferredUserSelectionType()));
    PVAnalytics::sendPrimaryUserUpdatedOn(PVPrimaryUserChangedEvent::initWithAccessory(accessory));
    // Called for the device and for endpoints, as both get this object as delegate; the kind of
    // accessory decides which record changes.
    updatePrimaryUserOnDevice(accessory);
}

// This notice does not say what changed, so nothing is done with it. The caches are updated from
// the callback below, which names the key path.
void PVDHomeManager::settingsDidUpdate(const std::shared_ptr<DVSettings>&) {}

void PVDHomeManager::settingsDidUpdateForIdentifier(const std::shared_ptr<DVSettings>& dvSettings,
                                                    const FKUUID& identifier,
                                                    const std::string& keyPath) {
    os_log(PVDLogFacility(), "%s, %@, identifier: %@, keyPath: %@",
           "-[PVDHomeManager settings:didUpdateForIdentifier:keyPath:]", dvSettings, identifier,
           keyPath);
    // Evaluated only in the branches that use it, so other key paths cost no lookup. A key path
    // without a setting reads as false.
    auto valueOf = [&] {
        auto setting =
            findSettingWithKeyPath(dvSettings ? dvSettings->rootGroup() : nullptr, keyPath);
        return setting && setting->value().boolValue();
    };
    if (keyPath == allowMelvraAccountSettingsKeyPath) {
        _updateAllowInHomePreferenceForUser(identifier, valueOf());
    } else if (keyPath == allowExplicitContentSettingsKeyPath) {
        if (homeMediaSettingsEnabled())
            _updateAllowExplicitContentPreferenceForUser(identifier, valueOf());
        else
            os_log_info(PVDLogFacility(),
                        "Home media settings are disabled, ignoring the explicit content setting");
    }
}

void PVDHomeManager::userDidUpdateUserListeningHistoryUpdateControl(
    const std::shared_ptr<DVUser>& user,
    const std::shared_ptr<DVUserListeningHistoryUpdateControl>& control,
    const std::shared_ptr<DVHome>& home) {
    constexpr const char* kName =
        "-[PVDHomeManager user:didUpdateUserListeningHistoryUpdateControl:forHome:]";
    if (!homeMediaSettingsEnabled()) {
        os_log_error(PVDLogFacility(), "%s Home media settings are disabled", kName);
        return;
    }
    if (!sameHome(home, accessoryHome())) {
        os_log_error(PVDLogFacility(),
                     "%s Accessory does not belong to Home where the setting changed", kName);
        return;
    }
    if (!control) {
        os_log_error(PVDLogFacility(), "%s Nil UserListeningHistory UpdateControl", kName);
        return;
    }
    os_log(PVDLogFacility(), "%s user %@ updateListeningHistoryControl %@", kName, user, control);
    // A null control has been turned away above, so there is a list to store and it replaces this
    // user's entry, even if it is empty.
    if (user)
        _updateListeningHistoryPreferenceForUser(user->uniqueIdentifier().UUIDString(), control);
}

void PVDHomeManager::domvarhubManagerDidAddEndpoint(
    const std::shared_ptr<PVDomvarhubManager>& manager,
    const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) {
    if (!endpoint) return;
    os_log(PVDLogFacility(), "%s domvarhubManager %@ : didAddEndpoint %@",
           "-[PVDHomeManager domvarhubManager:didAddEndpoint:]",
           std::string("<PVDomvarhubManager>"), endpoint);
    (void)manager;
    // currentHome() is null until home data is ready, so an endpoint activated earlier goes onto
    // the pending list and is tried again when homeDidAddAccessory() reports an endpoint.
    // Endpoints active at the first start are also picked up by _updateVeskEndpointSettings().
    _settingsForActivatedEndpoint(endpoint->accessoryId(), currentHome());
}

void PVDHomeManager::domvarhubManagerDidRemoveEndpoint(
    const std::shared_ptr<PVDomvarhubManager>&,
    const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) {
    if (!endpoint) return;
    os_log(PVDLogFacility(), "%s %@", "-[PVDHomeManager domvarhubManager:didRemoveEndpoint:]",
           endpoint->accessoryId());
    // Without this the endpoint's primary user would stay in the record, as the update path does
    // not delete entries.
    _clearCachedEndpointData(endpoint->accessoryId().UUIDString());
}
