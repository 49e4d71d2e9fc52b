/*
 * Answers per-user home questions by reading the settings defaults, with the home manager as the
 * fallback source. The two allow settings share one path: a public method picks a key path and a
 * defaults key, _cachedSetting looks the user up in the stored map, and _settingDataFromDomvar
 * computes the value when there is no usable map. Listening history follows its own path because
 * its map holds accessory lists instead of booleans. The primary user getters read only the
 * defaults. The completion methods are thin wrappers that compute the value first and then call
 * back if a completion was given.
 */
#include "PVDHomeSettingsInterface.h"

#include "PVDConstants.h"
#include "PVDLogFacility.h"
#include "PVDSettingsDefaults.h"
#include "provisa/DVUser+Provisa.h"
#include "provisa/ProvisaConstants.h"

namespace {

const std::shared_ptr<FKUserDefaults>& settings() {
    return PVDSettingsDefaults::settingsDefaults()->userSettingsDefaults();
}

}  // namespace

std::shared_ptr<PVDHomeSettingsInterface> PVDHomeSettingsInterface::shared() {
    // The function-local static is built on first use, and the language makes that safe when
    // several threads arrive together, so the process shares one instance.
    static const auto instance =
        std::make_shared<PVDHomeSettingsInterface>(PVDHomeManager::sharedManager());
    return instance;
}

std::optional<std::string> PVDHomeSettingsInterface::getPrimaryUserIDForAccessoryID(
    const std::optional<std::string>& endpointID) {
    if (endpointID) {
        os_log(PVDLogFacility(), "Requesting information for vesk endpoint %@", *endpointID);
        auto d = settings()->dictionaryForKey(kEndpointPrimaryUserHomeUserIDKey);
        if (!d) return std::nullopt;
        auto it = d->find(*endpointID);
        // An entry that is not a string counts as no primary user, just like a missing entry.
        // There is no fallback from an endpoint to the accessory's own primary user.
        if (it == d->end() || !it->second.asString()) return std::nullopt;
        return *it->second.asString();
    }
    return settings()->stringForKey(kAccessoryPrimaryUserHomeUserIDKey);
}

uint64_t PVDHomeSettingsInterface::getPrimaryUserSelectionType(
    const std::optional<std::string>& endpointID) {
    if (endpointID) {
        os_log(PVDLogFacility(), "Requesting information for vesk endpoint %@", *endpointID);
        return 1;  // an endpoint always selects its primary user
    }
    return static_cast<uint64_t>(settings()->integerForKey(kAccessoryPrimaryUserTypeKey));
}

bool PVDHomeSettingsInterface::_cachedSetting(const std::optional<FKUUID>& user,
                                              const std::string& keyPath, const char* defaultsKey) {
    // Only the owner fallback in _getAllowExplicitContentSetting can arrive here without a user;
    // the other callers check first.
    if (!user) {
        os_log_error(PVDLogFacility(), "%s Failed to fetch user setting, Nil HomeUserID",
                     "-[PVDHomeSettingsInterface _cachedSetting:settingsKeyPath:defaultsKey:]");
        return false;
    }
    auto d = settings()->dictionaryForKey(defaultsKey);
    // A map with at least one entry settles the answer. With {Ada: true}, Ada gets true, while Bob
    // gets false and an error line, and the home manager is not asked. An empty map is treated
    // like a missing one.
    if (d && !d->empty()) {
        auto it = d->find(user->UUIDString());
        if (it != d->end()) return it->second.boolValue();
        os_log_error(PVDLogFacility(), "Missing cachedInfo for user %@", *user);
        return false;
    }
    os_log_error(PVDLogFacility(), "Missing cached %@ settings", keyPath);
    bool value = _settingDataFromDomvar(*user, keyPath);
    // This replaces the whole value under defaultsKey, so the new map holds just this user. It
    // must stay behind the check above, or it would drop other users' entries.
    settings()->setObject(FKValue(FKDictionary{{user->UUIDString(), FKValue(value)}}), defaultsKey);
    return value;
}

bool PVDHomeSettingsInterface::_settingDataFromDomvar(const FKUUID& user,
                                                      const std::string& keyPath) {
    auto home = homeManager_->currentHome();
    if (!home) return false;
    auto dvUser = home->userWithIdentifier(user);
    if (!dvUser) return false;
    // The key path selects the helper; one that matches neither setting yields false, so a new
    // setting needs its own branch here.
    if (keyPath == allowMelvraAccountSettingsKeyPath)
        return pv_allowMelvraAccountInHome(dvUser, home);
    if (keyPath == allowExplicitContentSettingsKeyPath)
        return pv_allowExplicitContentInHome(dvUser, home);
    return false;
}

bool PVDHomeSettingsInterface::getAllowMelvraAccountSetting(
    const std::optional<FKUUID>& homeUserID) {
    // No user means false here, unlike explicit content, which falls back to the home owner.
    if (!homeUserID) return false;
    return _cachedSetting(homeUserID, allowMelvraAccountSettingsKeyPath,
                          kHomeAllowMelvraAccountUserIDMap);
}

bool PVDHomeSettingsInterface::_getAllowExplicitContentSetting(
    const std::optional<FKUUID>& homeUserID) {
    constexpr const char* kName = "-[PVDHomeSettingsInterface allowExplicitContent:completion:]";
    if (homeUserID) {
        os_log(PVDLogFacility(), "%s Fetching Explicit content setting for %@", kName, *homeUserID);
        return _cachedSetting(homeUserID, allowExplicitContentSettingsKeyPath,
                              kHomeAllowExplicitContentUserIDMap);
    }
    os_log(PVDLogFacility(), "%s Fetching Home Owner Explicit content setting.", kName);
    return _cachedSetting(homeManager_->homeOwnerUniqueIdentifier(),
                          allowExplicitContentSettingsKeyPath, kHomeAllowExplicitContentUserIDMap);
}

bool PVDHomeSettingsInterface::_updateListeningHistory(const std::optional<FKUUID>& user,
                                                       const std::optional<FKUUID>& accessoryID) {
    os_log(PVDLogFacility(), "%s Fetching Update Listening History setting for %@ on device %@",
           "-[PVDHomeSettingsInterface updateListeningHistoryForUser:accessory:completion:]", user,
           accessoryID);
    if (!user) return false;
    // The map goes from user to a list of accessory identifiers, and being listed means true. With
    // {Ada: [endpoint], Bob: []}, Ada on that endpoint gives true and Bob gives false.
    auto d = settings()->dictionaryForKey(kHomeUpdateListeningHistoryUserIDMap);
    if (d && !d->empty()) {
        // No accessory means the current one, which the lists name by a fixed key instead of its
        // UUID.
        std::string key =
            accessoryID ? accessoryID->UUIDString() : kCurrentAccessoryUserSettingIdentifierKey;
        auto it = d->find(user->UUIDString());
        if (it == d->end() || !it->second.asArray()) return false;
        for (const auto& entry : *it->second.asArray())
            if (entry.asString() && *entry.asString() == key) return true;
        return false;
    }
    // Unlike _cachedSetting, this method does not write the answer back to the defaults.
    return homeManager_->listeningHistorySetting(user, accessoryID);
}

void PVDHomeSettingsInterface::allowMelvraAccount(std::optional<FKUUID> homeUserID,
                                                  std::function<void(bool)> completion) {
    bool value = getAllowMelvraAccountSetting(homeUserID);
    if (completion) completion(value);
}

void PVDHomeSettingsInterface::allowExplicitContent(std::optional<FKUUID> homeUserID,
                                                    std::function<void(bool)> completion) {
    bool value = _getAllowExplicitContentSetting(homeUserID);
    if (completion) completion(value);
}

void PVDHomeSettingsInterface::updateListeningHistoryForUser(std::optional<FKUUID> homeUserID,
                                                             std::optional<FKUUID> accessoryID,
                                                             std::function<void(bool)> completion) {
    bool value = _updateListeningHistory(homeUserID, accessoryID);
    if (completion) completion(value);
}
