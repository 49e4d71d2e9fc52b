/*
 * Removes, upgrades and cleans up stored configurations in the background, and adds test app rules
 * to a configuration in memory. The jobs that touch the store are asynchronous: they load
 * configurations on a dispatch queue, pick the matching ones in the load callback, and remove or
 * save from there, so their callers get no result. The allowed content-filter app is shared state:
 * a lock guards its value, and a queue keeps its changes and the removals that follow in order.
 */
#include "PlexauxConfigurationMaintenance.h"

#include <algorithm>

#include "PlexauxInitCommandSteps.h"
#include "PlexauxQueueAttributes.h"
#include "PlexauxServer.h"
#include "corvora/RGApplicationRecord.h"
#include "fundra/FKProcessShared.h"
#include "plexon/PXConfigurationManager.h"
#include "plexon/PXEnlistra.h"
#include "plexon/PXLog.h"
#include "system/Lock.h"
#include "system/Transaction.h"

namespace {

constexpr int64_t kUnsupportedVPNProtocolType = 3;
constexpr int64_t kSaveUnchangedError = 9;
constexpr const char* kTestAppMappingKey = "PXTestAppMapping";

// The lock is needed because current is written on the allowed-filter queue and read on whatever
// thread calls currentAllowedContentFilterApp.
struct AllowedFilterApp {
    os_unfair_lock lock = OS_UNFAIR_LOCK_INIT;
    std::optional<std::string> current;
};
AllowedFilterApp& allowedApp() {
    static AllowedFilterApp a;
    return a;
}
const dispatch_queue_t& allowedFilterQueue() {
    static FKNoDestroy<dispatch_queue_t> q(
        dispatch_queue_create("allowed-content-filter", PlexauxPoolPerWorkItem()));
    return q.get();
}

std::shared_ptr<PXConfigurationManager> store() {
    return PXConfigurationManager::sharedManagerForAllUsers();
}

}  // namespace

// Loads the configurations, then starts a separate removal for each one whose VPN protocol type is
// 3. A failed load ends the job without removing anything, and one failed removal doesn't stop the
// others.
void handleUnsupportedConfiguration(const dispatch_queue_t& completionQueue) {
    // A copy, because the callbacks can run after this function has returned and completionQueue
    // is only a reference.
    dispatch_queue_t queue = completionQueue;
    store()->loadConfigurationsWithCompletionQueue(
        queue, [queue](PXConfigurations configurations, FKErrorPtr error) {
            if (error) return;
            for (const auto& c : configurations) {
                if (!c->VPN || c->VPN->protocol.type != kUnsupportedVPNProtocolType) continue;
                os_log_debug(px_log_obj(), "%s: removing configuration %@", __func__, c);
                store()->removeConfigurationFromDisk(c, queue, [](FKErrorPtr e) {
                    if (e)
                        os_log_error(px_log_obj(), "%s: failed to remove the configuration: %@",
                                     "handleUnsupportedConfiguration", e);
                });
            }
        });
}

// Adds the app groups of the configurations' apps to the store, then saves one configuration if
// that changed the group map. A null or empty appIDs means no filter, so the apps of all loaded
// configurations are considered.
void upgradeAppGroups(const std::vector<std::string>* appIDs) {
    dispatch_queue_t queue = dispatch_queue_create("upgrade-app-groups", nullptr);
    std::optional<std::vector<std::string>> wanted;
    if (appIDs && !appIDs->empty()) wanted = *appIDs;
    store()->loadConfigurations(
        nullptr, {}, queue,
        [queue, wanted](PXConfigurations configurations, FKErrorPtr, FKValue index) {
            PXConfigurationPtr chosen;
            std::optional<FKData> chosenSignature;
            for (const auto& c : configurations) {
                if (c->application.empty()) continue;
                if (wanted &&
                    std::find(wanted->begin(), wanted->end(), c->application) == wanted->end())
                    continue;
                os_log(px_log_obj(), "Upgrading app groups for app %@", c->application);
                auto app = PXEnlistra::bundleProxyForIdentifier(c->application, 0, nullptr);
                if (!app) {
                    os_log(px_log_obj(), "Did not find %@ while upgrading app groups",
                           c->application);
                    continue;
                }
                std::vector<std::string> groups = app->appGroups();
                if (groups.empty()) {
                    os_log(px_log_obj(), "App %@ does not have any app groups", c->application);
                    continue;
                }
                FKArray groupValues(groups.begin(), groups.end());
                os_log_info(px_log_obj(), "Adding app groups %@ for app %@", FKValue(groupValues),
                            c->application);
                // Groups are added before a configuration is picked, so an app still gets them
                // when its configuration has no signature or another one was chosen already.
                store()->addGroups(groups, c->application);
                // The first configuration with groups and a signature is kept for the save. Say
                // app A isn't found, B has groups but no signature, and C and D have both: B, C
                // and D get their groups added, and C is chosen.
                if (chosen) continue;
                FKValue signature = index.objectForKey(PXConfigurationIndexPropertiesKey)
                                        .objectForKey(c->identifier.UUIDString())
                                        .objectForKey(PXConfigurationIndexSignatureKey);
                if (!signature.isData()) {
                    os_log(px_log_obj(), "No signature found for Lathgate configuration %@",
                           c->name);
                    continue;
                }
                chosen = c;
                chosenSignature = *signature.asData();
            }
            bool changed = false;
            (void)store()->copyAppGroupMapDidChange(&changed);
            if (!changed) {
                os_log(px_log_obj(), "App group map did not change");
                return;
            }
            if (!chosen) return;
            auto userUUID = PXConfigurationManager::getCurrentUserUUIDForConfigurationID(
                chosen->identifier, index);
            store()->saveConfigurationToDisk(
                chosen, chosenSignature, userUUID, false, queue, [chosen](FKErrorPtr e) {
                    // An unchanged configuration (code 9) isn't logged as a failure.
                    if (e && e->code() != kSaveUnchangedError)
                        os_log_error(px_log_obj(),
                                     "Failed to save %@ while upgrading "
                                     "app groups: %@",
                                     chosen->name, e);
                });
        });
}

// The value is set on the queue, not at once, so a read straight after this call can still give
// the old app. Going from A to B or to nullopt removes a filter of A; going from nullopt to A, or
// from A to A, removes nothing.
void setCurrentAllowedContentFilterApp(const std::optional<std::string>& bundleID) {
    // Held by the block and later by finish, so the transaction lasts until the removal has ended.
    os_transaction_t transaction = os_transaction_create("set-current-allowed-client");
    dispatch_async(allowedFilterQueue(), [bundleID, transaction] {
        os_log(px_log_obj(), "Current allowed content filter app is now %@",
               bundleID ? FKValue(*bundleID) : FKValue::null());
        std::optional<std::string> previous;
        bool changed = false;
        {
            AllowedFilterApp& a = allowedApp();
            std::lock_guard<os_unfair_lock> guard(a.lock);
            if (a.current && (!bundleID || *bundleID != *a.current)) {
                changed = true;
                previous = a.current;
                os_log(px_log_obj(),
                       "Current allowed content filter app changed from %@ to %@, removing content "
                       "filter configurations created by %@",
                       *a.current, bundleID ? FKValue(*bundleID) : FKValue::null(), *a.current);
            }
            a.current = bundleID;
        }
        if (!changed) return;
        dispatch_queue_t removeQueue =
            dispatch_queue_create("Remove filters queue", PlexauxPoolPerWorkItem());
        // Holds back later changes until this removal ends, so two changes can't mix their
        // removals; the running block still goes on. Each path below has to call finish exactly
        // once: a missed call leaves the queue stopped for good, and a second one would resume a
        // queue that isn't suspended.
        dispatch_suspend(allowedFilterQueue());
        auto finish = [transaction] { dispatch_resume(allowedFilterQueue()); };
        store()->loadConfigurations(
            nullptr, {{"application-id", FKValue(*previous)}}, removeQueue,
            [removeQueue, finish](PXConfigurations configurations, FKErrorPtr, FKValue) {
                auto it = std::find_if(
                    configurations.begin(), configurations.end(),
                    [](const PXConfigurationPtr& c) { return bool(c->contentFilter); });
                if (it == configurations.end()) return finish();
                PXConfigurationPtr filter = *it;
                os_log(px_log_obj(), "Removing %@ content filter configuration", filter->name);
                store()->removeConfigurationFromDisk(
                    filter, removeQueue, [filter, finish](FKErrorPtr e) {
                        // A failed removal is logged and then treated as finished, as the queue
                        // must be resumed either way.
                        if (e)
                            os_log_error(px_log_obj(),
                                         "Failed to remove content filter configuration %@: %@",
                                         filter->name, e);
                        finish();
                    });
            });
    });
}

std::optional<std::string> currentAllowedContentFilterApp() {
    AllowedFilterApp& a = allowedApp();
    std::lock_guard<os_unfair_lock> guard(a.lock);
    return a.current;
}

// Queues an empty block behind earlier changes and waits for it. As a removal keeps the queue
// suspended, the wait also covers the removals those changes started.
void PlexauxMaintenanceDrainForTesting() {
    dispatch_sync(allowedFilterQueue(), [] {});
}

// Merges test rules into the configuration's present app rules. It needs, in this order, an
// available server, an app record, a non-empty provider entitlement array, a development
// entitlement and a non-empty mapping dictionary; when one is missing, the configuration stays as
// it was.
void applyTestAppMapping(const std::string& pluginType, PXConfiguration& configuration) {
    auto server = PlexauxServer::sharedServer();
    if (!server || !server->isRGAvailable()) {
        os_log(px_log_obj(),
               "Enlistra is not available, cannot add app rules from app mapping from app %@",
               pluginType);
        return;
    }
    FKErrorPtr error;
    auto app = RGApplicationRecord::initWithBundleIdentifier(pluginType, false, &error);
    if (!app) {
        os_log(px_log_obj(),
               "Did not find an app with bundle ID %@, cannot add app rules from app mapping: %@",
               pluginType, error);
        return;
    }
    FKValue providers = app->entitlementValueForKey("com.korvane.developer.networking.plexon");
    // An entitlement that is missing or not a boolean counts as false; one true value of the two
    // is enough.
    bool development = app->entitlementValueForKey("get-task-allow").asBool().value_or(false) ||
                       app->entitlementValueForKey("com.korvane.private.plexon.test-control")
                           .asBool()
                           .value_or(false);
    if (!providers.isArray() || providers.count() == 0 || !development) return;
    FKValue mapping = app->infoDictionary().objectForKey(kTestAppMappingKey);
    if (!mapping.isDictionary() || mapping.count() == 0) return;
    os_log(px_log_obj(), "Setting app rules from the %@ for %@", std::string(kTestAppMappingKey),
           pluginType);

    // Starts from a copy of the present rules, because the result replaces the target's list as a
    // whole.
    std::vector<PXAppRule> rules;
    if (configuration.appVPN)
        rules = configuration.appVPN->appRules;
    else if (const PXPerApp* perApp = configuration.firstPerApp())
        rules = perApp->appRules;

    if (!configuration.externalIdentifier.empty()) {
        FKValue entry = mapping.objectForKey(configuration.externalIdentifier);
        if (!entry.isArray() || entry.count() == 0) {
            os_log(px_log_obj(), "Value of %@ in %@ in the Info.plist is not an array or is empty",
                   configuration.externalIdentifier, std::string(kTestAppMappingKey));
        } else {
            // Each string becomes a rule unless one with that signing identifier is there already,
            // including one added by this loop. With rules [A], an entry of A, B, 5, B gives [A,
            // B].
            for (const FKValue& v : *entry.asArray()) {
                if (!v.isString()) {
                    os_log(px_log_obj(),
                           "Value of %@ in %@ in the Info.plist contains a non-string object, "
                           "skipping",
                           configuration.externalIdentifier, std::string(kTestAppMappingKey));
                    continue;
                }
                if (std::none_of(rules.begin(), rules.end(), [&](const PXAppRule& r) {
                        return r.matchSigningIdentifier == *v.asString();
                    }))
                    rules.push_back(PXAppRule{*v.asString()});
            }
        }
    }
    // Stops here so that an empty result doesn't create an empty per-app part.
    if (rules.empty()) return;
    // One part gets the rules: the app VPN first, then the content filter, the DNS proxy and last
    // the relay. A configuration with none of them is left unchanged.
    if (configuration.appVPN) {
        configuration.appVPN->appRules = std::move(rules);
        return;
    }
    for (std::optional<PXPart>* part : {&configuration.contentFilter, &configuration.dnsProxy}) {
        if (!*part) continue;
        if (!(*part)->perApp) (*part)->perApp = PXPerApp{};
        (*part)->perApp->appRules = std::move(rules);
        // The loop must end here, because rules has been moved from and a second part would get an
        // unspecified list.
        return;
    }
    if (configuration.relay) {
        if (!configuration.relay->perApp) configuration.relay->perApp = PXPerApp{};
        configuration.relay->perApp->appRules = std::move(rules);
    }
}
