/*
 * Tracks the current accessory, its home and the voice endpoints, and passes their settings on to
 * one weakly held delegate. Home updates hop onto a serial queue, which owns the list of callbacks
 * waiting for homes to load. Settings come through a data source that exists only while the home
 * media settings feature is off, as does the link to the endpoint hub. Endpoints whose accessory
 * is not yet in the home are remembered as pending and tried again when an endpoint accessory is
 * added. Several getters may block until homes have loaded, so they must not run on the serial
 * queue.
 */
#include "home/PLVHomeManager.h"

#include "fundra/FKOperationQueue.h"
#include "plavorainterfacekit/PLVFeatureStatus.h"
#include "plavorainterfacekit/PLVLogging.h"
#include "provisa/ProvisaConstants.h"
#include "settings/PLVSettingsManager.h"

namespace {

constexpr uint64_t kHomeManagerOptions = 0x8038;
constexpr int64_t kHomeManagerCachePolicy = 2;
constexpr uint64_t kSubscriptionOptions = 1;
// Combined mask 0x31: one of these bits is enough to hold back a status update. Status 0x12 is
// ignored because 0x12 & 0x31 is 0x10, while 0x02 passes.
constexpr uint64_t kStatusBitsNotReady = 0x01 | 0x10 | 0x20;
constexpr uint64_t kHomesLoadTimeoutSeconds = 10;

std::string describeHomes(const std::vector<std::shared_ptr<DVHome>>& homes) {
    std::string out = "(";
    for (size_t i = 0; i < homes.size(); ++i) {
        if (i) out += ", ";
        out += homes[i] ? homes[i]->description() : "(null)";
    }
    return out + ")";
}

// An absent list prints as "(null)" and an empty one as "()", so the log tells the two apart.
std::string describeSettings(const std::optional<DVSettingList>& settings) {
    if (!settings) return "(null)";
    std::string out = "(";
    for (size_t i = 0; i < settings->size(); ++i) {
        if (i) out += ", ";
        out += (*settings)[i] ? (*settings)[i]->description() : "(null)";
    }
    return out + ")";
}

}  // namespace

std::shared_ptr<PLVHomeManager> PLVHomeManager::sharedManager() {
    static const auto instance = create(PVDomvarhubManager::shared());
    return instance;
}

// Setup is a separate step because weak_from_this only works once a shared_ptr owns the object; in
// the constructor the delegates registered by start would be empty.
std::shared_ptr<PLVHomeManager> PLVHomeManager::create(std::shared_ptr<PVDomvarhubManager> hub) {
    auto manager = std::make_shared<PLVHomeManager>();
    manager->start(std::move(hub));
    return manager;
}

void PLVHomeManager::start(std::shared_ptr<PVDomvarhubManager> hub) {
    serialQueue_ = dispatch_queue_create("com.korvane.marktelplayer.HomeServicesQueue",
                                         dispatch_queue_attr_make_with_qos_class(
                                             DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 0));
    auto configuration = DVMutableHomeManagerConfiguration::initWithOptions(
        kHomeManagerOptions, kHomeManagerCachePolicy);
    configuration->setDiscretionary(true);
    // Delegate callbacks get a queue of their own, so one that blocks waiting for homes does not
    // occupy the serial queue that must deliver them.
    configuration->setDelegateQueue(FKOperationQueue::create());
    homeManager_ = DVHomeManager::initWithHomeMangerConfiguration(configuration);
    // With the feature enabled, the hub passed in is dropped and both domvarhubManager_ and
    // dataSource_ stay null. Later methods test these pointers for that reason.
    if (!PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        os_log(_PLVQLoggingFacility(),
               "HomeMediaSettings Feature disabled - Initializing data source");
        domvarhubManager_ = std::move(hub);
        if (domvarhubManager_)
            domvarhubManager_->registerForDomvarhubMangerDelegate(weak_from_this());
        dataSource_ = DVHomeManagerCreateAccessorySettingsDataSource(homeManager_);
        dataSource_->setDelegate(weak_from_this());
    }
    // Comes last, so callbacks that follow from this registration find the hub and data source in
    // place.
    homeManager_->setDelegate(weak_from_this());
}

PLVHomeManager::~PLVHomeManager() {
    // Passes the raw pointer, since weak references to this object have already expired by the
    // time the destructor runs.
    if (domvarhubManager_) domvarhubManager_->unregisterForDomvarhubMangerDelegate(this);
}

void PLVHomeManager::setDelegate(std::weak_ptr<PLVHomeManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// Returns a strong reference, or null once the delegate is gone. Callers invoke the delegate after
// the lock is released, so it may call setDelegate from within a callback.
std::shared_ptr<PLVHomeManagerDelegate> PLVHomeManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

std::set<FKUUID> PLVHomeManager::pendingAccessoryIDs() const {
    std::lock_guard lock(pendingMutex_);
    return pendingAccessoryIDs_;
}

// ---- homes

void PLVHomeManager::waitForHomesToLoad() {
    // Blocks the caller until homes load or 10 seconds pass. The result of the wait is dropped, so
    // callers must cope with homes that are still missing. On serialQueue_ the wait would hold up
    // the very block it waits for until the timeout.
    auto group = dispatch_group_create();
    dispatch_group_enter(group);
    // The handler holds its own reference to the group, so it can still leave it after a timeout
    // has ended the wait.
    loadHomes([group](std::vector<std::shared_ptr<DVHome>>) { dispatch_group_leave(group); });
    (void)dispatch_group_wait(
        group, dispatch_time(DISPATCH_TIME_NOW,
                             static_cast<int64_t>(kHomesLoadTimeoutSeconds * NSEC_PER_SEC)));
}

// Calls back with the homes at once if they are loaded, otherwise at the next homes update. The
// loaded check and the queueing share the serial queue with that update, so a callback cannot slip
// between them and be missed. If the manager is destroyed first, the callback is never run.
void PLVHomeManager::loadHomes(std::function<void(std::vector<std::shared_ptr<DVHome>>)> callback) {
    std::weak_ptr<PLVHomeManager> weak = weak_from_this();
    dispatch_async(serialQueue_, [weak, callback = std::move(callback)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        os_log(_PLVQLoggingFacility(), "Loading Homes");
        if (self->homesLoaded_) {
            os_log(_PLVQLoggingFacility(), "Homes Already Loaded");
            if (callback) callback(self->homeManager_->homes());
            return;
        }
        self->homesLoadedHandlers_.push_back(std::move(callback));
    });
}

// May wait for the first homes update. As a side effect it makes this object the delegate of the
// accessory's settings, so that later setting changes arrive here.
std::shared_ptr<DVAccessory> PLVHomeManager::getCurrentAccessory() {
    if (!homesLoaded_) waitForHomesToLoad();
    auto accessory = homeManager_->currentAccessory();
    if (accessory) {
        DVAccessorySettings::forAccessory(accessory->uniqueIdentifier())
            ->setDelegate(weak_from_this());
    } else {
        os_log_error(_PLVQLoggingFacility(), "Current Accessory is Nil");
    }
    return accessory;
}

std::shared_ptr<DVHome> PLVHomeManager::getCurrentHome() {
    auto accessory = getCurrentAccessory();
    return accessory ? accessory->home() : nullptr;
}

// Goes through getCurrentAccessory and so shares its possible wait; null means there is no current
// accessory.
std::shared_ptr<DVAccessorySettings> PLVHomeManager::currentAccessorySettings() {
    auto accessory = getCurrentAccessory();
    return accessory ? DVAccessorySettings::forAccessory(accessory->uniqueIdentifier()) : nullptr;
}

std::vector<FKUUID> PLVHomeManager::activeEndpointAccessoryIDs() {
    std::vector<FKUUID> ids;
    // Checked before getCurrentHome, so the call returns at once instead of waiting for homes when
    // there is no hub.
    if (!domvarhubManager_) return ids;
    for (const auto& accessory : domvarhubManager_->activeEndpointAccessories(getCurrentHome()))
        ids.push_back(accessory->uniqueIdentifier());
    return ids;
}

void PLVHomeManager::notifyManagerLoadedHomes(const std::shared_ptr<DVHomeManager>& manager) {
    // Runs on serialQueue.
    auto homes = manager->homes();
    // Taking the list out first means each handler runs once; the next homes update finds only
    // those added since.
    auto handlers = std::move(homesLoadedHandlers_);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    homesLoadedHandlers_.clear();
    for (auto& handler : handlers)
        if (handler) handler(homes);
}

void PLVHomeManager::homeManagerDidUpdateHomes(const std::shared_ptr<DVHomeManager>& manager) {
    os_log(_PLVQLoggingFacility(), "%s with HomeManager Status %@", __func__,
           DVHomeManagerStatusToString(manager->status()));
    std::weak_ptr<PLVHomeManager> weak = weak_from_this();
    dispatch_async(serialQueue_, [weak, manager] {
        auto self = weak.lock();
        if (!self) return;
        // Set before the handlers run and on the same queue, so a later loadHomes answers directly
        // instead of queueing.
        self->homesLoaded_ = true;
        os_log(_PLVQLoggingFacility(), "Homes Loaded: %@", describeHomes(manager->homes()));
        self->notifyManagerLoadedHomes(manager);
    });
}

void PLVHomeManager::homeManagerDidUpdateStatus(const std::shared_ptr<DVHomeManager>& manager,
                                                uint64_t status) {
    os_log(_PLVQLoggingFacility(), "%s with HomeManager Status %@", __func__,
           DVHomeManagerStatusToString(status));
    // Not-ready states stop here, before the current accessory is read or the delegate is told.
    if (status & kStatusBitsNotReady) return;
    auto accessory = manager->currentAccessory();
    std::shared_ptr<DVAccessorySettings> settings =
        accessory ? DVAccessorySettings::forAccessory(accessory->uniqueIdentifier()) : nullptr;
    if (settings) {
        // Registers before informing the delegate, so a change made in between is not lost.
        settings->setDelegate(weak_from_this());
        informSettingDelegateAboutChange(settings);
    } else {
        os_log_error(_PLVQLoggingFacility(),
                     "%s Current Accessory or AccessorySettings object is nil", __func__);
    }
    // Watching the home is what brings in homeDidAddAccessory, which drives the retry of pending
    // endpoints.
    if (accessory)
        if (auto home = accessory->home()) home->setDelegate(weak_from_this());
}

void PLVHomeManager::homeDidAddAccessory(const std::shared_ptr<DVHome>& home,
                                         const std::shared_ptr<DVAccessory>& accessory) {
    os_log(_PLVQLoggingFacility(), "%s home %@ accessory %@", __func__, home, accessory);
    // The new accessory may be one that a pending endpoint was waiting for, so all pending ids are
    // tried again. Other kinds of accessory cannot resolve one.
    if (accessory && accessory->isEndpoint()) updateVeskEndpointSettings();
}

// ---- accessory settings

void PLVHomeManager::informSettingDelegateAboutChange(
    const std::shared_ptr<DVAccessorySettings>& settings) {
    if (auto d = delegate()) d->homeManagerDidUpdateHomeAccessorySetting(*this, settings);
}

void PLVHomeManager::accessorySettingsDidUpdate(const std::shared_ptr<DVAccessorySettings>&) {}

// Three filters apply in turn: the feature must be off, the identifier must be the current
// accessory's, and the key path must be one of the two listed below. Only then is the delegate
// told.
void PLVHomeManager::accessorySettingsDidUpdateForIdentifier(
    const std::shared_ptr<DVAccessorySettings>& settings, const FKUUID& identifier,
    const std::string& keyPath) {
    if (PLVFeatureStatus::isHomeMediaSettingsEnabled()) {
        os_log_info(_PLVQLoggingFacility(),
                    "HomeMediaSettings feature enabled, skipping accessory setting update");
        return;
    }
    os_log(_PLVQLoggingFacility(), "%s for accessoryID %@ keyPath %@", __func__, identifier,
           keyPath);
    // Asks the home manager directly, because getCurrentAccessory could block this callback
    // waiting for homes.
    auto current = homeManager_->currentAccessory();
    if (!current || current->uniqueIdentifier() != identifier) {
        os_log(_PLVQLoggingFacility(), "Setting did not update for currentAccessory");
        return;
    }
    if (keyPath == kKXSettingKeypathUpdateListeningHistory ||
        keyPath == allowExplicitContentSettingsKeyPath)
        informSettingDelegateAboutChange(settings);
}

// Failures reach the completion as an empty optional, and those found before the fetch are
// reported synchronously. A missing completion ends the call without fetching.
void PLVHomeManager::fetchEndpointSettings(
    const std::optional<FKUUID>& accessoryID,
    std::function<void(std::optional<DVSettingList>)> completion) {
    if (!completion) return;
    if (!accessoryID) {
        os_log_error(_PLVQLoggingFacility(), "%s Nil accessoryID passed", __func__);
        completion(std::nullopt);
        return;
    }
    auto home = getCurrentHome();
    // The data source is also null when the feature is enabled, so that case ends here as well.
    if (!home || !dataSource_) {
        os_log_error(_PLVQLoggingFacility(), "%s CurrentAccessory Home is nil", __func__);
        completion(std::nullopt);
        return;
    }
    dataSource_->fetchAccessorySettingsWithHomeIdentifier(
        home->uniqueIdentifier(), *accessoryID, PLVSettingsManager::domvarSettingsKeyPath(),
        [completion = std::move(completion)](FKErrorPtr error,
                                             std::optional<DVSettingList> settings) {
            // An error wins over whatever settings came with it.
            if (error) {
                os_log_error(_PLVQLoggingFacility(), "Error fetching endpoint settings, %@", error);
                completion(std::nullopt);
                return;
            }
            completion(std::move(settings));
        });
}

void PLVHomeManager::accessorySettingsDataSourceDidReceiveSettingsUpdates(
    const std::shared_ptr<DVAccessorySettingsDataSource>& dataSource,
    const std::optional<FKUUID>& accessoryIdentifier,
    const std::optional<DVSettingList>& settings) {
    os_log(_PLVQLoggingFacility(), "%s, dataSource: %@ endpointID %@ settings: %@", __func__,
           std::string(dataSource ? "<DVAccessorySettingsDataSource>" : "(null)"),
           accessoryIdentifier, describeSettings(settings));
    // Compared by pointer: only the data source made in start is accepted.
    if (dataSource != dataSource_) {
        os_log_error(_PLVQLoggingFacility(), "Received callback on unrecognized datasource");
        return;
    }
    // An empty list is dropped just like an absent one, so the delegate never sees an update
    // without settings from here.
    if (!settings || settings->empty()) {
        os_log_error(_PLVQLoggingFacility(), "%s Received Nil settings", __func__);
        return;
    }
    if (!accessoryIdentifier) {
        os_log_error(_PLVQLoggingFacility(), "%s Received Nil accessoryIdentifier", __func__);
        return;
    }
    if (auto d = delegate()) d->homeManagerDidUpdateSettings(*this, settings, accessoryIdentifier);
}

// ---- voice endpoints

void PLVHomeManager::domvarhubManagerDidAddEndpoint(
    const std::shared_ptr<PVDomvarhubManager>&,
    const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) {
    if (!endpoint) return;
    os_log(_PLVQLoggingFacility(), "%s for endpoint %@", __func__, endpoint->accessoryId());
    // Looking up the current home may wait for homes to load. If the accessory is not in that home
    // yet, the call below records it as pending.
    updateVeskEndpointSettings(endpoint->accessoryId(), getCurrentHome());
}

void PLVHomeManager::domvarhubManagerDidRemoveEndpoint(
    const std::shared_ptr<PVDomvarhubManager>&,
    const std::shared_ptr<PVDomvarhubEndpoint>& endpoint) {
    if (!endpoint) return;
    os_log(_PLVQLoggingFacility(), "%s for endpoint %@", __func__, endpoint->accessoryId());
    if (auto d = delegate()) d->homeManagerDidRemoveVeskEndpoint(*this, endpoint->accessoryId());
}

void PLVHomeManager::updateVeskEndpointSettings() {
    // Works on a copy because the calls below may change the pending set, directly or from their
    // callbacks. An empty copy also avoids the possible wait in getCurrentHome.
    std::set<FKUUID> snapshot = pendingAccessoryIDs();
    if (snapshot.empty()) return;
    auto home = getCurrentHome();
    for (const auto& id : snapshot) updateVeskEndpointSettings(id, home);
}

// Subscribes to an endpoint's settings and fetches them in parallel, then clears the id from the
// pending set if both succeed. It returns before either has finished.
void PLVHomeManager::updateVeskEndpointSettings(const FKUUID& accessoryID,
                                                const std::shared_ptr<DVHome>& home) {
    if (!home) {
        os_log_error(_PLVQLoggingFacility(), "%s CurrentAccessory Home is nil", __func__);
        return;
    }
    auto accessory = home->accessoryWithUniqueIdentifier(accessoryID);
    if (!accessory) {
        os_log_error(_PLVQLoggingFacility(), "%s Accessory for endpoint %@ is nil", __func__,
                     accessoryID);
        std::lock_guard lock(pendingMutex_);
        // The set keeps one entry however often the same endpoint is reported. The id waits here
        // for the next endpoint accessory added to the home.
        pendingAccessoryIDs_.insert(accessoryID);
        return;
    }
    if (!dataSource_) return;
    // Shared and atomic because both callbacks and the final block use it after this method has
    // returned, possibly on different threads.
    auto ok = std::make_shared<std::atomic<bool>>(true);
    auto group = dispatch_group_create();
    const FKUUID homeID = home->uniqueIdentifier();
    const FKUUID accessoryUID = accessory->uniqueIdentifier();
    const auto keyPaths = PLVSettingsManager::domvarSettingsKeyPath();

    // Each enter precedes its request, since a callback that ran first would leave a group not yet
    // entered.
    dispatch_group_enter(group);
    dataSource_->subscribeToAccessorySettingsWithHomeIdentifier(
        homeID, accessoryUID, keyPaths, kSubscriptionOptions,
        [ok, group, accessoryUID](FKErrorPtr error) {
            if (error) {
                os_log_error(_PLVQLoggingFacility(),
                             "Error adding subscription for Vesk endpoint accessory %@, %@",
                             accessoryUID, error);
                *ok = false;
            }
            dispatch_group_leave(group);
        });

    os_log(_PLVQLoggingFacility(), "Fetching settings for HomeID %@, AccessoryID %@", homeID,
           accessoryUID);
    std::weak_ptr<PLVHomeManager> weak = weak_from_this();
    dispatch_group_enter(group);
    dataSource_->fetchAccessorySettingsWithHomeIdentifier(
        homeID, accessoryUID, keyPaths,
        [weak, ok, group, accessoryID](FKErrorPtr error, std::optional<DVSettingList> settings) {
            if (error) {
                os_log_error(_PLVQLoggingFacility(), "Error fetching settings for %@, %@",
                             accessoryID, error);
                *ok = false;
            } else if (auto self = weak.lock()) {
                // The delegate hears of the endpoint as soon as the fetch succeeds, whatever
                // became of the subscription.
                if (auto d = self->delegate())
                    d->homeManagerDidAddVeskEndpoint(*self, accessoryID, settings);
            }
            dispatch_group_leave(group);
        });

    // Added after both enters; on a group still empty it would fire at once, before any result was
    // known.
    dispatch_group_notify(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
                          [weak, ok, accessoryID] {
                              auto self = weak.lock();
                              // If the subscription fails but the fetch succeeds, the delegate has
                              // been told, yet an id that was pending stays so and is tried again
                              // later.
                              if (!self || !*ok) return;
                              std::lock_guard lock(self->pendingMutex_);
                              self->pendingAccessoryIDs_.erase(accessoryID);
                          });
}
