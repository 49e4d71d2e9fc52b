/*
 * Caches media settings in the defaults store: two booleans for the current accessory, one
 * archived map of voice endpoints keyed by accessory ID, and one archived map per service keyed by
 * home user ID. Callbacks from the home manager and the media service configuration update them,
 * and most readers answer from them. An update reads a whole map, changes it and writes it back,
 * so the callbacks hold settingsLock_ throughout. With the home media settings feature on, start()
 * deletes the accessory and endpoint entries and the callbacks leave the cache alone.
 */
#include "settings/PLVSettingsManager.h"

#include <set>

#include "plavorainterfacekit/PLVFeatureStatus.h"
#include "plavorainterfacekit/PLVLogging.h"
#include "plavorainterfacekit/PlavoraConstants.h"
#include "provisa/PVHomeSettingsProvider.h"
#include "provisa/ProvisaConstants.h"
#include "settings/PLVDefaultsManager.h"
#include "system/Dispatch.h"

// A fixed key in the same store as the per-service maps, whose keys are service UUID strings, so
// the two kinds of entry do not meet.
const char* const kPLVVeskEndpointSettingsKey = "VeskEndpointSettings";

namespace {

std::mutex gFactoryMutex;
// Guarded by gFactoryMutex and read once, when sharedManager() first builds its instance. A
// factory set later does not reach that instance, so it has to be set before the first call.
PLVSettingsManager::HomeManagerFactory gSharedFactory;

const char* const kFeatureOnSettingsLine =
    "HearthmateSettings feature enabled, skipping settings update";

std::shared_ptr<PLVDefaultsManager> defaults() {
    return PLVDefaultsManager::sharedInstance();
}

// Nullopt means no map came back for the key, which is not the same as an empty map.
// serviceSettingDidUpdate uses the difference to choose between changing a map and starting one.
std::optional<PLVServiceSetting::Map> decodedMap(const std::string& key) {
    FKValue stored = defaults()->objectForDefault(key);
    return PLVServiceSetting::settingDictionaryFromData(stored.asData());
}

FKValue mapValue(const PLVServiceSetting::Map& map) {
    return PLVServiceSetting::settingDictionaryValue(map);
}

// The checks every voice-endpoint settings callback makes before it touches the cache.
bool acceptsEndpointUpdate(const char* function, const std::optional<FKUUID>& accessoryID,
                           const std::optional<DVSettingList>& settings) {
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        os_log(_PLVQLoggingFacility(), kFeatureOnSettingsLine);
        return false;
    }
    if (!accessoryID) {
        os_log_error(_PLVQLoggingFacility(), "%{public}s, nil accessoryID provided", function);
        return false;
    }
    // An empty list is refused like a missing one. Otherwise an added endpoint would be cached
    // with nothing but default values.
    if (!settings || settings->empty()) {
        os_log_error(_PLVQLoggingFacility(), "%{public}s, nil Accessory settings", function);
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<PLVSettingsManager> PLVSettingsManager::sharedManager() {
    static const auto instance = [] {
        // The factory is copied in a block of its own so that gFactoryMutex is free again before
        // create() runs it; a factory that called setSharedHomeManagerFactory would otherwise
        // deadlock. It must not call sharedManager(), because the static is still being
        // initialised at that time.
        HomeManagerFactory factory;
        {
            std::lock_guard lock(gFactoryMutex);
            factory = gSharedFactory;
        }
        return create(std::move(factory));
    }();
    return instance;
}

void PLVSettingsManager::setSharedHomeManagerFactory(HomeManagerFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    gSharedFactory = std::move(factory);
}

std::shared_ptr<PLVSettingsManager> PLVSettingsManager::create(HomeManagerFactory factory,
                                                               bool seedInline) {
    // Construction and start are separate steps because start() passes weak_from_this() to other
    // objects, and that is empty until a shared_ptr owns the manager.
    auto manager = std::make_shared<PLVSettingsManager>();
    manager->start(std::move(factory), seedInline);
    return manager;
}

void PLVSettingsManager::start(HomeManagerFactory factory, bool seedInline) {
    os_log(_PLVQLoggingFacility(), "%s", __func__);
    serviceConfig_ = MediaServiceConfiguration::sharedInstance();
    // Comes before the feature check because service removals must still reach
    // serviceChangedDelegate_ when the feature is on. The home manager, in contrast, is not even
    // made in that case.
    becomeClientDelegate();
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        cleanupLegacySettings();
        return;
    }
    if (factory) homeManager_ = factory();
    // Set before the seeding below, so that settings news arriving while the seeding waits for the
    // homes is not lost.
    if (homeManager_) homeManager_->setDelegate(weak_from_this());
    if (seedInline) {
        initializeCaldraPlaybackConstraints();
        return;
    }
    std::weak_ptr<PLVSettingsManager> weak = weak_from_this();
    // Seeding runs on a background queue because currentAccessorySettings() may wait for the homes
    // to load. The weak pointer lets the manager go away before the block runs, in which case
    // nothing is seeded.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), [weak] {
        if (auto self = weak.lock()) self->initializeCaldraPlaybackConstraints();
    });
}

// Run at start and again whenever the connection is interrupted or invalidated, so it must stay
// harmless to repeat.
void PLVSettingsManager::becomeClientDelegate() {
    serviceConfig_->setDelegate(weak_from_this());
    serviceConfig_->setConnectionDelegate(weak_from_this());
}

// Removes just the entries with fixed keys. Per-service maps stay, since their keys are service
// IDs that are not known here.
void PLVSettingsManager::cleanupLegacySettings() {
    defaults()->removeDefaultForKey(kAllowExplicitContentDomvarSettingDefaultsKey);
    defaults()->removeDefaultForKey(kUpdateListeningHistoryDomvarSettingDefaultsKey);
    defaults()->removeDefaultForKey(kPLVVeskEndpointSettingsKey);
}

void PLVSettingsManager::initializeCaldraPlaybackConstraints() {
    std::shared_ptr<DVAccessorySettings> settings =
        homeManager_ ? homeManager_->currentAccessorySettings() : nullptr;
    os_log(_PLVQLoggingFacility(), "Fetched CurrentAccessory %@", settings);
    // The callback takes settingsLock_ itself, so this branch has to come before the lock below.
    if (settings && homeManager_) {
        homeManagerDidUpdateHomeAccessorySetting(*homeManager_, settings);
        return;
    }
    // The lock spans both the check and the write. Without it an accessory update could store
    // false between the two and then be overwritten with true.
    std::lock_guard lock(settingsLock_);
    for (const char* key : {kAllowExplicitContentDomvarSettingDefaultsKey,
                            kUpdateListeningHistoryDomvarSettingDefaultsKey}) {
        // Only a missing key is given true, so a value cached by an earlier run survives when
        // there is no current accessory.
        if (!defaults()->objectForDefault(key)) defaults()->setObject(FKValue(true), key);
    }
}

void PLVSettingsManager::setServiceChangedDelegate(
    std::weak_ptr<PLVMediaServiceChangedDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    serviceChangedDelegate_ = std::move(delegate);
}

// ---- cache readers

bool PLVSettingsManager::listeningHistorySettingForService(const std::string& serviceID,
                                                           const std::string& homeUserID) {
    if (serviceID.empty() || homeUserID.empty()) {
        os_log_error(_PLVQLoggingFacility(),
                     "Error retrieving update listening history setting, serviceID/homeUserID "
                     "cannot be nil");
        return false;
    }
    auto map = decodedMap(serviceID);
    // False here means that nothing is cached for the service, and a missing user also ends in
    // false. Callers cannot tell "off" from "unknown" by the result.
    if (!map) return false;
    auto it = map->find(homeUserID);
    if (it == map->end() || !it->second) {
        os_log_error(_PLVQLoggingFacility(), "Missing listening history preference for service: %@",
                     serviceID);
        return false;
    }
    return it->second->updateListeningHistory();
}

bool PLVSettingsManager::listeningHistorySettingForAccessory() {
    return defaults()
        ->objectForDefault(kUpdateListeningHistoryDomvarSettingDefaultsKey)
        .boolValue();
}

bool PLVSettingsManager::explicitContentSettingForAccessoryID(
    const std::optional<FKUUID>& accessoryID) {
    // No accessory ID means the current accessory, whose setting is a plain boolean under its own
    // key. Other accessories are looked up in the endpoint map.
    if (!accessoryID)
        return defaults()
            ->objectForDefault(kAllowExplicitContentDomvarSettingDefaultsKey)
            .boolValue();
    auto map = endpointSettingsMap();
    auto it = map.find(accessoryID->UUIDString());
    // An endpoint with no cached entry gets false, so explicit content stays disallowed until its
    // settings have arrived.
    return it != map.end() && it->second && it->second->allowExplicitContent();
}

std::vector<std::string> PLVSettingsManager::domvarSettingsKeyPath() {
    return {allowExplicitContentSettingsKeyPath};
}

bool PLVSettingsManager::explicitContentSettingForUser(
    const std::optional<FKUUID>& homeUserID) const {
    return PVHomeSettingsProvider::settingsProvider()->allowExplicitContent(homeUserID);
}

bool PLVSettingsManager::updateListeningHistorySettingForUser(
    const std::optional<FKUUID>& homeUserID, const std::optional<FKUUID>& accessoryID) const {
    if (!homeUserID) return false;
    return PVHomeSettingsProvider::settingsProvider()->updateListeningHistoryForUser(homeUserID,
                                                                                     accessoryID);
}

// ---- current accessory

void PLVSettingsManager::updateBoolean(const char* key, bool value, const char* initialLine,
                                       const char* changedLine, const char* unchangedLine) {
    // The caller holds settingsLock_, since this is a read followed by a write. The first two log
    // lines must contain one %d for the value, and the third takes no argument. With true stored
    // and true passed in, the last branch is taken and nothing is written; with false passed in,
    // the stored value is replaced.
    FKValue stored = defaults()->objectForDefault(key);
    if (!stored) {
        os_log(_PLVQLoggingFacility(), initialLine, static_cast<int>(value));
        defaults()->setObject(FKValue(value), key);
    } else if (stored.boolValue() != value) {
        os_log(_PLVQLoggingFacility(), changedLine, static_cast<int>(value));
        defaults()->setObject(FKValue(value), key);
    } else {
        os_log(_PLVQLoggingFacility(), unchangedLine);
    }
}

void PLVSettingsManager::homeManagerDidUpdateHomeAccessorySetting(
    PLVHomeManaging&, const std::shared_ptr<DVAccessorySettings>& settings) {
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        os_log(_PLVQLoggingFacility(), kFeatureOnSettingsLine);
        return;
    }
    if (!settings) return;
    // One hold covers both booleans, so no other writer can get in between and leave a pair made
    // of two different updates.
    std::lock_guard lock(settingsLock_);
    updateBoolean(kAllowExplicitContentDomvarSettingDefaultsKey,
                  settings->isAllowExplicitContentEnabled(),
                  "Updating initial value of Allow Explicit Content with %d",
                  "Updating cached value of Allow Explicit Content Setting with %d",
                  "Explicit content setting did not change, skipping update");
    updateBoolean(kUpdateListeningHistoryDomvarSettingDefaultsKey,
                  settings->isUpdateListeningHistoryEnabled(),
                  "Updating initial value of Update Listening History with %d",
                  "Updating cached value of Update Listening History with %d",
                  "UpdateListeningHistory setting did not change, skipping update");
}

// ---- voice endpoints

PLVServiceSetting::Map PLVSettingsManager::endpointSettingsMap() {
    // Takes no lock, because the writers that call it already hold settingsLock_. A missing map
    // becomes an empty one, so they can insert without a special case.
    return decodedMap(kPLVVeskEndpointSettingsKey).value_or(PLVServiceSetting::Map{});
}

void PLVSettingsManager::settingsInfoFromDVSettings(PLVServiceSetting& setting,
                                                    const DVSettingList& homeSettings) {
    // Only fields whose key path occurs in the list with a boolean value are changed; the others
    // keep what they had. For a setting with explicit content true and listening history false, a
    // list that holds just listening history true leaves both true. Updates rely on this to merge
    // partial lists.
    for (const auto& element : homeSettings) {
        if (!element) continue;
        const std::string& keyPath = element->keyPath();
        if (keyPath == allowExplicitContentSettingsKeyPath) {
            // Tests whether a boolean was found, not what it is, so a setting of false is stored
            // as well.
            if (auto b = DVBooleanSettingValue(*element)) {
                setting.setAllowExplicitContent(*b);
            } else {
                os_log_error(_PLVQLoggingFacility(),
                             "Error fetching explicit content setting, unexpected class, Expected "
                             "DVBooleanSetting");
            }
        } else if (keyPath == kKXSettingKeypathUpdateListeningHistory) {
            if (auto b = DVBooleanSettingValue(*element)) {
                setting.setUpdateListeningHistory(*b);
            } else {
                os_log_error(_PLVQLoggingFacility(),
                             "Error fetching listening history setting, unexpected class, Expected "
                             "DVBooleanSetting");
            }
        }
    }
}

void PLVSettingsManager::storeMap(const PLVServiceSetting::Map& map, const std::string& key) {
    // The final true asks for an archive, the form that decodedMap() reads back as data. Storing a
    // map without it would break the readers.
    defaults()->setObject(mapValue(map), key, true);
}

void PLVSettingsManager::updateCachedData(const PLVServiceSetting::Map& map) {
    os_log(_PLVQLoggingFacility(), "Updating settings for endpoint accessory %@",
           mapValue(map).description());
    // The given map replaces the stored one as a whole, so it must hold the entries of all
    // endpoints and not just the changed one.
    storeMap(map, kPLVVeskEndpointSettingsKey);
}

void PLVSettingsManager::homeManagerDidAddVeskEndpoint(
    PLVHomeManaging&, const std::optional<FKUUID>& accessoryID,
    const std::optional<DVSettingList>& settings) {
    if (!acceptsEndpointUpdate(__func__, accessoryID, settings)) return;
    // Built before the lock is taken, because it depends on nothing in the cache and keeps the
    // locked part short.
    auto fresh = std::make_shared<PLVServiceSetting>();
    settingsInfoFromDVSettings(*fresh, *settings);
    std::lock_guard lock(settingsLock_);
    auto map = endpointSettingsMap();
    std::string key = accessoryID->UUIDString();
    auto it = map.find(key);
    // Compares the contents of the two settings, not the pointers; fresh is a new object and would
    // never match by address.
    if (it != map.end() && it->second && it->second->isEqual(*fresh)) {
        os_log(_PLVQLoggingFacility(),
               "VeskEndpoint Accessory %@ setting did not change, skipping update", key);
        return;
    }
    // Replaces the entire entry, so a setting missing from the list falls back to its default.
    // homeManagerDidUpdateSettings differs here: it merges into the entry it finds.
    map[key] = fresh;
    updateCachedData(map);
}

void PLVSettingsManager::homeManagerDidUpdateSettings(PLVHomeManaging& homeManager,
                                                      const std::optional<DVSettingList>& settings,
                                                      const std::optional<FKUUID>& accessoryID) {
    if (!acceptsEndpointUpdate(__func__, accessoryID, settings)) return;
    std::string key = accessoryID->UUIDString();
    {
        // The block ends the lock before the fetch below. The completion takes settingsLock_ too,
        // and would deadlock if the home manager called it straight away.
        std::lock_guard lock(settingsLock_);
        auto map = endpointSettingsMap();
        auto it = map.find(key);
        if (it != map.end() && it->second) {
            // The map holds shared pointers, so changing the setting through the iterator already
            // changes the map that is stored next.
            settingsInfoFromDVSettings(*it->second, *settings);
            updateCachedData(map);
            return;
        }
    }
    os_log(_PLVQLoggingFacility(), "Missing initial cached settings, fetching from Domvar");
    std::weak_ptr<PLVSettingsManager> weak = weak_from_this();
    homeManager.fetchEndpointSettings(accessoryID,
                                      [weak, key](std::optional<DVSettingList> fetched) {
                                          // Holds the manager until the lambda returns, so
                                          // settingsLock_ outlives the guard declared further
                                          // down. If the manager is gone by then, the fetched
                                          // settings are dropped.
                                          auto self = weak.lock();
                                          if (!self) return;
                                          auto fresh = std::make_shared<PLVServiceSetting>();
                                          if (fetched) settingsInfoFromDVSettings(*fresh, *fetched);
                                          // The map is read again here: updates made while the
                                          // fetch ran are kept.
                                          std::lock_guard lock(self->settingsLock_);
                                          auto map = endpointSettingsMap();
                                          map[key] = fresh;
                                          updateCachedData(map);
                                      });
}

void PLVSettingsManager::homeManagerDidRemoveVeskEndpoint(
    PLVHomeManaging&, const std::optional<FKUUID>& accessoryID) {
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        os_log(_PLVQLoggingFacility(),
               "HearthmateSettings feature enabled, skipping endpoint update");
        return;
    }
    if (!accessoryID) {
        os_log_error(_PLVQLoggingFacility(), "%s, nil accessoryID provided", __func__);
        return;
    }
    std::lock_guard lock(settingsLock_);
    // Uses decodedMap() instead of endpointSettingsMap() so that, with nothing cached, the method
    // can leave without storing an empty map.
    auto map = decodedMap(kPLVVeskEndpointSettingsKey);
    if (!map) return;
    map->erase(accessoryID->UUIDString());
    storeMap(*map, kPLVVeskEndpointSettingsKey);
}

void PLVSettingsManager::homeManagerDidLoadHomes(PLVHomeManaging& homeManager) {
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        os_log(_PLVQLoggingFacility(), "HearthmateSettings feature enabled, skipping home update");
        return;
    }
    // Collected before settingsLock_ is taken, so no call into the home manager is made under the
    // lock. The IDs become strings because the cached map is keyed by UUID strings.
    std::set<std::string> active;
    for (const auto& id : homeManager.activeEndpointAccessoryIDs()) active.insert(id.UUIDString());
    std::lock_guard lock(settingsLock_);
    auto map = endpointSettingsMap();
    // Drops cached endpoints that are no longer active. With A, B and C cached and A, C and D
    // active, B is erased and the count of 1 makes changed true. D is not added here, as its entry
    // comes from homeManagerDidAddVeskEndpoint. An empty active list clears the whole map.
    bool changed =
        std::erase_if(map, [&](const auto& entry) { return !active.count(entry.first); }) > 0;
    if (!changed) {
        os_log(_PLVQLoggingFacility(), "Vesk endpoint settings did not change, skipping update");
        return;
    }
    os_log_info(_PLVQLoggingFacility(), "Updating value of vesk endpoint settings %@",
                mapValue(map).description());
    storeMap(map, kPLVVeskEndpointSettingsKey);
}

// ---- services

void PLVSettingsManager::serviceSettingDidUpdate(const std::shared_ptr<const MediaService>& service,
                                                 const std::optional<FKUUID>& homeUserID) {
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        os_log(_PLVQLoggingFacility(), kFeatureOnSettingsLine);
        return;
    }
    os_log(_PLVQLoggingFacility(), "%s user: %@ service: %@", __func__, homeUserID,
           service ? service->serviceName() : std::string("(null)"));
    if (!service || !homeUserID) {
        os_log_error(_PLVQLoggingFacility(),
                     "Failed to process service setting update, NIL service or homeUserID");
        return;
    }
    // The service ID is the key in the defaults store, and the user ID is the key inside the map
    // found there.
    std::string key = service->serviceID().UUIDString();
    std::string user = homeUserID->UUIDString();
    bool value = service->updateListeningHistoryEnabled();
    std::lock_guard lock(settingsLock_);
    auto map = decodedMap(key);
    if (map) {
        auto it = map->find(user);
        // An entry that exists but is null counts as missing and is replaced in the else branch.
        if (it != map->end() && it->second) {
            if (it->second->updateListeningHistory() == value) {
                os_log(_PLVQLoggingFacility(), "ULH value did not change, skipping update");
                // Leaves before storeMap(), so a repeated notification with the same value costs
                // no write.
                return;
            }
            it->second->setUpdateListeningHistory(value);
            os_log(_PLVQLoggingFacility(), "Updating cached value for %@ to %@", key,
                   mapValue(*map).description());
        } else {
            auto entry = std::make_shared<PLVServiceSetting>();
            entry->setUpdateListeningHistory(value);
            (*map)[user] = entry;
            os_log(_PLVQLoggingFacility(),
                   "ULH value not cached for user (%@) earlier, adding entry %@", user,
                   entry->description());
        }
        // Reached after both a changed entry and an added one. Other users' entries are in the
        // same map and are written back untouched.
        storeMap(*map, key);
        return;
    }
    auto entry = std::make_shared<PLVServiceSetting>();
    entry->setUpdateListeningHistory(value);
    // First value for this service: the map starts with this one user, and later users are added
    // to it by the branch above.
    PLVServiceSetting::Map fresh{{user, entry}};
    os_log(_PLVQLoggingFacility(), "Updating initial value of listening history %@",
           mapValue(fresh).description());
    storeMap(fresh, key);
}

void PLVSettingsManager::userDidRemoveService(const std::shared_ptr<const MediaService>& service,
                                              const std::optional<FKUUID>& homeUserID) {
    os_log(_PLVQLoggingFacility(), "%s user %@ removed service %@", __func__, homeUserID,
           service ? service->description() : std::string("(null)"));
    // The condition covers only the cache work. The delegate below hears of the removal even with
    // the feature on or with no user ID.
    if (!PLVFeatureStatus::isHomeMediaSettingsEnabled() && service && homeUserID) {
        std::string key = service->serviceID().UUIDString();
        std::lock_guard lock(settingsLock_);
        if (auto map = decodedMap(key)) {
            map->erase(homeUserID->UUIDString());
            // The key is deleted along with its last user, so no empty map stays behind. With two
            // users cached, removing the first stores a map of one, and removing the second
            // deletes the key.
            if (!map->empty()) {
                os_log(_PLVQLoggingFacility(), "Updating cached value %@",
                       mapValue(*map).description());
                storeMap(*map, key);
            } else {
                defaults()->removeDefaultForKey(key);
            }
        }
    }
    // The delegate is locked into a local pointer and called after delegateMutex_ is released. It
    // can then call setServiceChangedDelegate from its callback without deadlock, and it stays
    // alive until the call returns. settingsLock_ is free by now as well.
    std::shared_ptr<PLVMediaServiceChangedDelegate> delegate;
    {
        std::lock_guard lock(delegateMutex_);
        delegate = serviceChangedDelegate_.lock();
    }
    if (delegate) delegate->settingsManagerUserDidRemoveService(*this, service);
}

void PLVSettingsManager::connectionInterrupted() {
    os_log_info(_PLVQLoggingFacility(), "Connection provisad interrupted");
    // Registers the manager again as both delegate and connection delegate, so that service
    // changes keep arriving after the break.
    becomeClientDelegate();
}

void PLVSettingsManager::connectionInvalidated() {
    os_log_info(_PLVQLoggingFacility(), "Connection provisad invalidated");
    // Same step as after an interruption; without it the manager would depend on a registration
    // made before the connection was invalidated.
    becomeClientDelegate();
}
