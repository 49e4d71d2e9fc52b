/*
 * Routes a launch event by its stream and then by its name to the work it calls for. File events
 * lead to dropping the configuration store's state, publishing the control settings or merging the
 * managed ones. App events first clear the cached UUID mappings of the named apps on the cache's
 * queue, then continue on the server queue, where configurations of removed apps are dropped and
 * the rest are checked for a dependency on the apps. Transactions are captured by the callbacks,
 * so they last as long as the asynchronous work they cover.
 */
#include "PlexauxLaunchEvents.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "PlexauxCacheManager.h"
#include "PlexauxControlSettings.h"
#include "PlexauxHotspotConfigurationManager.h"
#include "PlexauxInitCommandSteps.h"
#include "PlexauxServer.h"
#include "corvora/RGApplicationRecord.h"
#include "fundra/DeviceRoot.h"
#include "plexon/PXConfigurationManager.h"
#include "plexon/PXLog.h"
#include "plexon/PXSession.h"
#include "relm/FKRelmArgumentCodec.h"
#include "system/Notify.h"
#include "system/Transaction.h"

namespace {

constexpr const char* kFileSystemStream = "com.korvane.fsvigil.matching";
constexpr const char* kNotificationStream = "com.korvane.murmexd.matching";

std::shared_ptr<PXConfigurationManager> store() {
    return PXConfigurationManager::sharedManagerForAllUsers();
}

void postAppsChanged() {
    notify_post(kAppsChangedNotification);
}

bool inList(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

void handleConfigFileRemoved(PlexauxServer& server) {
    // The completion block does nothing but hold the transaction, which keeps the process from
    // being treated as idle until the store has finished.
    os_transaction_t transaction =
        os_transaction_create("com.korvane.plexaux.handleConfigFileRemoved");
    store()->handleFileRemovedWithCompletionQueue(server.queue(), [transaction] {});
    if (auto cache = PlexauxCacheManager::sharedCacheManager())
        dispatch_async(cache->queue(), [cache] { cache->dropCacheStore(); });
}

// Takes "com.korvane.plexaux.handleAppsChanged", asks whether configurations depend on the
// apps, posts when they do.
void recheckConfigurations(PlexauxServer& server, const std::vector<std::string>& ids,
                           std::function<void()> then) {
    os_transaction_t transaction = os_transaction_create("com.korvane.plexaux.handleAppsChanged");
    // The post comes before then, so whatever then holds or does outlasts the notification. An
    // empty then is allowed.
    configurationsAffectedByApps(server, ids, [transaction, then = std::move(then)](bool affected) {
        if (affected) postAppsChanged();
        if (then) then();
    });
}

void handleAppsChanged(PlexauxServer& server, const std::string& name, const FKValue& userInfo,
                       const std::vector<std::string>& ids, os_transaction_t clearTransaction) {
    FKValue idsValue(FKArray(ids.begin(), ids.end()));
    if (name == "ApplicationInstalled") {
        bool placeholder = userInfo.objectForKey("isPlaceholder").asBool().value_or(false);
        os_log(px_log_obj(), "Handling an apps installed notification with %{public}sbundle IDs %@",
               placeholder ? "placeholder " : "", idsValue);
        recheckConfigurations(server, ids, nullptr);
        // Placeholders are left out of the app group upgrade.
        if (!placeholder) upgradeAppGroups(&ids);
    } else if (name == "ApplicationUninstalled") {
        bool placeholder = userInfo.objectForKey("isPlaceholder").asBool().value_or(false);
        os_log(px_log_obj(),
               "Handling an apps uninstalled notification with %{public}sbundle IDs %@",
               placeholder ? "placeholder " : "", idsValue);
        std::vector<std::string> removed;
        // The event is checked against the application records, so an app that is installed again
        // by now keeps its configurations: for ids [A, B] with B still installed, only A is
        // removed.
        for (const std::string& id : ids) {
            auto record = RGApplicationRecord::initWithBundleIdentifier(id, true, nullptr);
            if (!record || !record->isInstalled()) removed.push_back(id);
        }
        os_log(px_log_obj(), "Removing configurations for apps with bundle IDs %@",
               FKValue(FKArray(removed.begin(), removed.end())));
        if (!removed.empty()) {
            os_transaction_t transaction =
                os_transaction_create("com.korvane.plexaux.handleAppsRemoved");
            store()->handleApplicationsRemoved(removed, server.queue(),
                                               [transaction](FKErrorPtr) {});
            // Hotspot networks are removed on the main queue, one block for each app, while the
            // store reports back on the server queue.
            for (const std::string& id : removed)
                dispatch_async(dispatch_get_main_queue(),
                               [id] { removeHotspotNetworksForBundle(id); });
        }
    }
    // Checks the full ID list, not just the removed apps. The otherwise empty callback keeps the
    // cache-clearing transaction alive until the configurations have been examined.
    recheckConfigurations(server, ids, [clearTransaction] {});
}

void handleAppEvent(PlexauxServer& server, const relm_object_t& event) {
    FKValue value = FKRelmValueFromMessageValue(event);
    FKValue name = value.objectForKey(RELM_EVENT_KEY_NAME);
    FKValue userInfo = value.objectForKey("UserInfo");
    const FKArray* bundleIDs = userInfo.objectForKey("bundleIDs").asArray();
    // An event without a string name, a UserInfo dictionary and a bundleIDs array is dropped
    // before any cache entry is touched. Elements of the array that aren't strings are skipped
    // below.
    if (!name.isString() || !userInfo.isDictionary() || !bundleIDs) return;
    std::vector<std::string> ids;
    for (const FKValue& v : *bundleIDs)
        if (const std::string* s = v.asString()) ids.push_back(*s);

    os_transaction_t transaction = os_transaction_create("com.korvane.plexaux.clearUUIDCache");
    dispatch_group_t group = dispatch_group_create();
    if (auto cache = PlexauxCacheManager::sharedCacheManager()) {
        for (const std::string& id : ids) {
            // Entering before the block is queued matters: if it were done inside the block, the
            // group could look empty and the notify block could run before the mappings are
            // cleared.
            dispatch_group_enter(group);
            dispatch_async(cache->queue(), [cache, id, group] {
                // An empty mapping replaces what was cached for this app.
                cache->storeUUIDMapping({}, id);
                dispatch_group_leave(group);
            });
        }
    }
    // The pending block holds the server weakly, so it doesn't prolong the server's life; if the
    // server is gone, the event ends there.
    std::weak_ptr<PlexauxServer> weak = server.shared_from_this();
    std::string eventName = *name.asString();
    // Runs once every clearing block has left the group. Without a cache manager or IDs nothing
    // has entered it, so the block is queued at once.
    dispatch_group_notify(group, server.queue(), [weak, eventName, userInfo, ids, transaction] {
        if (auto self = weak.lock())
            handleAppsChanged(*self, eventName, userInfo, ids, transaction);
    });
}

}  // namespace

void configurationsAffectedByApps(PlexauxServer& server, const std::vector<std::string>& appIDs,
                                  std::function<void(bool)> completion) {
    // The answer is worked out from the configurations that were loaded; an empty list gives
    // false. The completion is called once, after the whole loop.
    store()->loadConfigurationsWithCompletionQueue(server.queue(), [appIDs, completion = std::move(
                                                                                completion)](
                                                                       PXConfigurations
                                                                           configurations,
                                                                       FKErrorPtr) {
        // Computed once from the whole set, then used for each path controller in the loop.
        bool advisory = px_session_fallback_advisory(configurations);
        bool any = false;
        for (const auto& c : configurations) {
            // A changed app that provides the configuration's plug-in settles the matter, so its
            // app rules need no look.
            if (inList(appIDs, c->pluginType)) {
                os_log(px_log_obj(), "App for configuration %@ (%@) changed", c->name,
                       c->identifier);
                any = true;
                continue;
            }
            // Rules of the app VPN win; those of the first per-app entry are used only when the
            // app VPN is absent or has none.
            const std::vector<PXAppRule>* rules = nullptr;
            if (c->appVPN && !c->appVPN->appRules.empty())
                rules = &c->appVPN->appRules;
            else if (const PXPerApp* perApp = c->firstPerApp(); perApp && !perApp->appRules.empty())
                rules = &perApp->appRules;
            if (rules) {
                auto hit = std::find_if(rules->begin(), rules->end(), [&](const PXAppRule& r) {
                    return inList(appIDs, r.matchSigningIdentifier);
                });
                if (hit != rules->end()) {
                    os_log(px_log_obj(),
                           "One or more apps in the per-app rules for configuration %@ changed: %@",
                           c->name, hit->matchSigningIdentifier);
                    any = true;
                }
                // A configuration with app rules is judged by them alone. If its rules name only
                // app A, a change to app B doesn't count, even when its DNS proxy is enabled.
                continue;
            }
            // Without app rules no particular app is named, so a change to any app counts as long
            // as one of these features is active. A path controller with default rules counts only
            // under the fallback advisory.
            if ((c->pathController && (c->pathController->hasNonDefaultRules() || advisory)) ||
                (c->alwaysOnVPN && c->alwaysOnVPN->enabled) ||
                (c->dnsProxy && c->dnsProxy->enabled) || (c->appPush && c->appPush->enabled))
                any = true;
        }
        completion(any);
    });
}

void PlexauxActOnLaunchEvent(PlexauxServer& server, const relm_object_t& event,
                             const char* streamName) {
    if (relm_get_type(event) != RELM_TYPE_DICTIONARY) return;
    const char* eventName = relm_dictionary_get_string(event, RELM_EVENT_KEY_NAME);
    // Logs just the first named event of the process. The atomic exchange lets one caller through
    // even if two arrive together, and an event without a name doesn't use up the chance.
    static std::atomic<bool> first{true};
    if (eventName && first.exchange(false))
        os_log(px_log_obj(), "Launched by event of type %s and name %s", streamName, eventName);
    if (!eventName) return;
    // A null stream name becomes an empty string, which matches neither stream, so the event is
    // ignored.
    std::string stream = streamName ? streamName : "", name = eventName;

    if (stream == kFileSystemStream) {
        if (name == "ConfigFileChanged") {
            struct stat st {};
            // Only a missing file counts as removal. If the file exists, or stat fails for another
            // reason such as denied access, the store is left alone.
            if (::stat(FKDevicePath(kConfigurationStorePath).c_str(), &st) != 0 && errno == ENOENT)
                handleConfigFileRemoved(server);
        } else if (name == "ControlSettingsChanged") {
            publishControlSettings();
        } else if (name == "ManagedPreferencesChanged") {
            // Passing false makes the managed copy decide: a switch it no longer has is removed
            // from the control settings.
            mergeManagedPreferences(false);
        }
    } else if (stream == kNotificationStream) {
        if (name == "ApplicationInstalled" || name == "ApplicationUninstalled") {
            handleAppEvent(server, event);
        } else if (name == "ApplicationDatabaseUpdated") {
            os_log(px_log_obj(), "Handling an application database updated notification");
            if (auto cache = PlexauxCacheManager::sharedCacheManager())
                cache->scheduleClearUUIDCache();
            // Posted without examining the configurations, since this branch takes no app IDs from
            // the event.
            postAppsChanged();
        }
    }
}
