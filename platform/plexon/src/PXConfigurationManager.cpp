/*
 * Keeps the configurations in one property list on disk, together with an index of signatures and
 * users, a map of app groups and a generation number. Loads, saves and removals run as blocks on
 * one serial queue: each takes the store's mutex, reads the file afresh, works on that dictionary
 * and writes it back whole if something changed. Only after a successful write does the generation
 * rise and a system notification go out, so other processes learn that they should reload. Results
 * are handed to the caller's own queue. The app group methods run directly on the calling thread,
 * under the same mutex.
 */
#include "plexon/PXConfigurationManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Digest.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKPropertyListSerialization.h"
#include "plexon/PXUserNotification.h"
#include "system/Notify.h"

const char* const PXConfigurationErrorDomain = "PXConfigurationErrorDomain";
// These keys appear both in the file and in the index handed to callers, so renaming one would
// hide the entries of files already written.
const char* const PXConfigurationIndexPropertiesKey = "ConfigurationProperties";
const char* const PXConfigurationIndexSignatureKey = "Signature";
const char* const PXConfigurationIndexUserUUIDKey = "UserUUID";

// Defined in PXConfiguration.cpp and declared here by hand, so the two declarations must be kept
// alike.
void PXConfigurationStorePasswords(const PXConfiguration& c);

namespace {
constexpr const char* kConfigurationChangedNotification = "com.korvane.pxconfigurationchanged";
constexpr const char* kStorePath = "/Library/Preferences/com.korvane.plexon.plist";
constexpr const char* kConfigurationsKey = "Configurations";
constexpr const char* kAppGroupMapKey = "AppGroupMap";
constexpr const char* kGenerationKey = "Generation";

using plexon_internal::sha256;

FKErrorPtr storeError(int64_t code, const std::string& text) {
    return FKError::make(PXConfigurationErrorDomain, code, text);
}
}  // namespace

// The file's content, read for each operation (another process or a test may have written it).
struct PXConfigurationManager::Store {
    // Covers each read, change and write of the file, as well as appGroupsChanged. The serial
    // queue alone is not enough, because addGroups and copyAppGroupMapDidChange do not run on it.
    std::mutex mutex;
    // Set when addGroups has written a new list, and cleared by the next copyAppGroupMapDidChange.
    // It lives in memory only.
    bool appGroupsChanged = false;
    // Atomic because generation() reads it without the mutex. It starts at 1 and is replaced by
    // the number in the file when that is above 0.
    std::atomic<uint64_t> generation{1};

    // A file that is missing, unreadable or not a dictionary looks like an empty store, so callers
    // see no error from it.
    static FKDictionary read() {
        FKValue v = FKPropertyListReadFile(FKDevicePath(kStorePath));
        return v.isDictionary() ? *v.asDictionary() : FKDictionary{};
    }
    // Replaces the whole content. The caller must pass the dictionary it read, with its changes
    // applied, or the other top-level keys are lost.
    static bool write(const FKDictionary& d) {
        return FKPropertyListWriteFile(FKDevicePath(kStorePath), FKValue(d),
                                       FKPropertyListFormat::Binary);
    }
    // Returns a copy, so edits to it reach the file only after the caller puts it back into the
    // dictionary. A missing key or another kind of value gives an empty dictionary.
    static FKDictionary sub(const FKDictionary& d, const char* key) {
        auto it = d.find(key);
        return it != d.end() && it->second.isDictionary() ? *it->second.asDictionary()
                                                          : FKDictionary{};
    }
    // Every configuration that decodes, in identifier order.
    static PXConfigurations all(const FKDictionary& d) {
        PXConfigurations out;
        for (const auto& [id, archive] : sub(d, kConfigurationsKey)) {
            // An entry that cannot be read is skipped here but stays in the file, since saving
            // another configuration carries the raw entries over.
            if (!archive.isData()) continue;
            if (auto c = PXConfiguration::unarchive(*archive.asData())) out.push_back(c);
        }
        return out;
    }
    // The filter keys: "application-id" (the owning app), "user-uuid" (the user that saved it,
    // when the index records one), "plugin-types" (an array holding its plugin type).
    static bool matches(const FKDictionary& d, const PXConfiguration& c,
                        const FKDictionary& filter) {
        // Each filter key that is present must match, and an absent key does not restrict. An
        // empty filter therefore lets everything through.
        auto app = filter.find("application-id");
        if (app != filter.end() && FKValue(c.application) != app->second) return false;
        auto types = filter.find("plugin-types");
        if (types != filter.end()) {
            const FKArray* a = types->second.asArray();
            // A value that is not an array matches nothing, which is different from leaving the
            // key out.
            if (!a || std::find(a->begin(), a->end(), FKValue(c.pluginType)) == a->end())
                return false;
        }
        auto user = filter.find("user-uuid");
        if (user != filter.end()) {
            FKValue stored =
                FKValue(sub(d, PXConfigurationIndexPropertiesKey)[c.identifier.UUIDString()])
                    .objectForKey(PXConfigurationIndexUserUUIDKey);
            // A configuration without a recorded user passes for every user. Otherwise the values
            // must be equal, or the recorded text must be the string form of the UUID in the
            // filter.
            if (!stored.isNone() && stored != user->second &&
                !(stored.isString() && user->second.isUUID() &&
                  *stored.asString() == user->second.asUUID()->UUIDString()))
                return false;
        }
        return true;
    }
    // Holds the properties of all configurations, without their archives and without regard to any
    // filter.
    static FKValue index(const FKDictionary& d) {
        return FKValue(FKDictionary{{PXConfigurationIndexPropertiesKey,
                                     FKValue(sub(d, PXConfigurationIndexPropertiesKey))}});
    }
    // Removes the configuration's entries; true when there was one.
    static bool remove(FKDictionary& d, const FKUUID& id) {
        // Works on copies and puts them back into d; nothing reaches the disk until the caller
        // writes d. The properties entry goes even when there was no archive, but only a removed
        // archive counts for the result.
        FKDictionary configs = sub(d, kConfigurationsKey),
                     props = sub(d, PXConfigurationIndexPropertiesKey);
        bool had = configs.erase(id.UUIDString()) > 0;
        props.erase(id.UUIDString());
        d[kConfigurationsKey] = FKValue(std::move(configs));
        d[PXConfigurationIndexPropertiesKey] = FKValue(std::move(props));
        return had;
    }
};

// Continues the generation from the file, so that it does not start over with each process. With 7
// in the file, the next save writes 8 and then raises the counter to 8; with no number or 0 the
// counter stays at 1.
PXConfigurationManager::PXConfigurationManager()
    : queue_(dispatch_queue_create("com.korvane.plexon.store", nullptr)),
      store_(std::make_shared<Store>()) {
    FKDictionary d = Store::read();
    auto it = d.find(kGenerationKey);
    if (it != d.end() && it->second.unsignedIntegerValue() > 0)
        store_->generation = it->second.unsignedIntegerValue();
}

std::shared_ptr<PXConfigurationManager> PXConfigurationManager::sharedManagerForAllUsers() {
    // Never destroyed: completions queued on the store's queue may still run while the process
    // exits.
    static const auto& shared = FKMakeProcessShared<PXConfigurationManager>();
    return shared;
}

void PXConfigurationManager::postGeneration() {
    int token = 0;
    // The registration serves only to set the state and is cancelled at once. The state must be
    // set before the post, so that an observer woken by the post reads the new number. If
    // registering fails, the post still goes out without a new state.
    if (notify_register_check(kConfigurationChangedNotification, &token) == NOTIFY_STATUS_OK) {
        notify_set_state(token, store_->generation.load());
        notify_cancel(token);
    }
    notify_post(kConfigurationChangedNotification);
}

// Takes no lock and may be called from any thread.
uint64_t PXConfigurationManager::generation() const {
    return store_->generation.load();
}

// Must follow a successful write, which has already stored the current number plus one. Since its
// callers all run on the serial queue, no other change can slip in between, and the counter
// arrives at the number in the file.
void PXConfigurationManager::finishChange() {
    store_->generation.fetch_add(1);
    postGeneration();
}

void PXConfigurationManager::loadConfigurationsWithCompletionQueue(
    dispatch_queue_t queue, std::function<void(PXConfigurations, FKErrorPtr)> handler) {
    // A null identifier list with an empty filter asks for every configuration; the index is
    // dropped.
    loadConfigurations(nullptr, {}, std::move(queue),
                       [handler = std::move(handler)](PXConfigurations c, FKErrorPtr e, FKValue) {
                           handler(std::move(c), std::move(e));
                       });
}

// A null list means no restriction, while an empty list selects nothing. The handler gets a null
// error even when the store could not be read; the list is then simply empty.
void PXConfigurationManager::loadConfigurations(
    const std::vector<FKUUID>* identifiers, const FKDictionary& filter, dispatch_queue_t queue,
    std::function<void(PXConfigurations, FKErrorPtr, FKValue)> handler) {
    std::optional<std::vector<FKUUID>> ids;
    // Copied before returning, because the caller's list may be gone when the block runs.
    if (identifiers) ids = *identifiers;
    auto store = store_;
    dispatch_async(queue_, [store, ids, filter, queue, handler = std::move(handler)] {
        std::lock_guard<std::mutex> guard(store->mutex);
        FKDictionary d = Store::read();
        PXConfigurations out;
        for (auto& c : Store::all(d)) {
            if (ids && std::find(ids->begin(), ids->end(), c->identifier) == ids->end()) continue;
            if (!Store::matches(d, *c, filter)) continue;
            out.push_back(c);
        }
        // Taken from the same dictionary as the configurations, so both show one state of the
        // file. It covers all entries, including those the filter left out.
        FKValue index = Store::index(d);
        dispatch_async(queue, [handler, out, index] { handler(out, nullptr, index); });
    });
}

void PXConfigurationManager::loadConfigurationWithID(
    const FKUUID& identifier, dispatch_queue_t queue,
    std::function<void(PXConfigurationPtr, FKErrorPtr)> handler) {
    // A local is enough, as loadConfigurations copies the list before it returns.
    std::vector<FKUUID> ids{identifier};
    loadConfigurations(&ids, {}, std::move(queue),
                       [handler = std::move(handler)](PXConfigurations c, FKErrorPtr, FKValue) {
                           // An archive that is present but does not decode is also reported as
                           // not found, because it was skipped on loading.
                           if (c.empty())
                               handler(nullptr, storeError(PXConfigurationErrorNotFound,
                                                           "The configuration was not found"));
                           else
                               handler(c.front(), nullptr);
                       });
}

// Saves only if the caller has seen the latest state. The signature is the SHA-256 of the archive,
// and the caller passes the one from its index, or none for a configuration that must not exist
// yet. The outcome is success or one of four errors: invalid, stale, unchanged or write failure.
void PXConfigurationManager::saveConfigurationToDisk(const PXConfigurationPtr& configuration,
                                                     const std::optional<FKData>& currentSignature,
                                                     const std::optional<FKUUID>& userUUID, bool,
                                                     dispatch_queue_t queue,
                                                     std::function<void(FKErrorPtr)> handler) {
    // The copy is made on the calling thread, so later changes by the caller do not reach the
    // queued block. A null configuration is passed on as null and ends as the invalid error.
    PXConfigurationPtr c = configuration ? configuration->copy() : nullptr;
    // Identity data and passphrases live only in the keychain.
    if (c) c->clearIdentitySecrets();
    auto store = store_;
    // The block holds the store by shared ownership but the manager by plain pointer, so the
    // manager must outlive its queued work.
    dispatch_async(queue_, [this, store, c, currentSignature, userUUID, queue,
                            handler = std::move(handler)] {
        FKErrorPtr error;
        bool changed = false;
        {
            std::lock_guard<std::mutex> guard(store->mutex);
            std::optional<FKData> archive = c ? c->archive(&error) : std::nullopt;
            if (!archive) {
                error = storeError(PXConfigurationErrorInvalid, "The configuration is invalid");
            } else {
                FKDictionary d = Store::read();
                FKDictionary configs = Store::sub(d, kConfigurationsKey);
                FKDictionary props = Store::sub(d, PXConfigurationIndexPropertiesKey);
                std::string key = c->identifier.UUIDString();
                // Indexing adds an empty entry when the key is new. That touches only the local
                // copy, which is either filled in below or thrown away.
                FKValue stored = FKValue(props[key]).objectForKey(PXConfigurationIndexSignatureKey);
                FKData signature = sha256(*archive);
                // The first test also guarantees that stored holds data before the second one
                // reads it. Suppose the file has S1 and two callers loaded S1: the first saves and
                // the file gets S2, the second still passes S1 and is told that it is stale.
                if (stored.isData() != currentSignature.has_value() ||
                    (currentSignature && *stored.asData() != *currentSignature)) {
                    error = storeError(PXConfigurationErrorStale,
                                       "The configuration was changed since it was loaded");
                } else if (stored.isData() && *stored.asData() == signature) {
                    // Reported as an error although nothing went wrong, so callers can tell it
                    // from a real save. Nothing is written, and neither generation nor
                    // notification follows.
                    error =
                        storeError(PXConfigurationErrorUnchanged, "The configuration is unchanged");
                } else {
                    // Comes after both signature tests, so a refused save leaves the keychain
                    // alone.
                    PXConfigurationStorePasswords(*c);
                    configs[key] = FKValue(*archive);
                    // The entry is built anew, so saving without a user drops the user recorded
                    // before.
                    FKDictionary entry{{PXConfigurationIndexSignatureKey, FKValue(signature)}};
                    if (userUUID) entry[PXConfigurationIndexUserUUIDKey] = FKValue(*userUUID);
                    props[key] = FKValue(std::move(entry));
                    d[kConfigurationsKey] = FKValue(std::move(configs));
                    d[PXConfigurationIndexPropertiesKey] = FKValue(std::move(props));
                    // The number that finishChange will reach; the counter itself must not move
                    // before the write has succeeded.
                    d[kGenerationKey] = FKValue(store->generation.load() + 1);
                    if (Store::write(d))
                        changed = true;
                    else
                        error =
                            storeError(PXConfigurationErrorIO, "The store could not be written");
                }
            }
        }
        if (changed) finishChange();
        dispatch_async(queue, [handler, error] { handler(error); });
    });
}

// Removes by identifier alone, without comparing signatures, so it also removes a configuration
// that changed after the caller loaded it.
void PXConfigurationManager::removeConfigurationFromDisk(const PXConfigurationPtr& configuration,
                                                         dispatch_queue_t queue,
                                                         std::function<void(FKErrorPtr)> handler) {
    // Even this early error arrives through the caller's queue, so the handler does not run inside
    // the call.
    if (!configuration) {
        dispatch_async(queue, [handler] {
            handler(storeError(PXConfigurationErrorInvalid, "No configuration"));
        });
        return;
    }
    FKUUID id = configuration->identifier;
    auto store = store_;
    PXConfigurationPtr c = configuration->copy();
    dispatch_async(queue_, [this, store, id, c, queue, handler = std::move(handler)] {
        FKErrorPtr error;
        bool changed = false;
        {
            std::lock_guard<std::mutex> guard(store->mutex);
            FKDictionary d = Store::read();
            if (!Store::remove(d, id)) {
                error = storeError(PXConfigurationErrorNotFound, "The configuration was not found");
            } else {
                d[kGenerationKey] = FKValue(store->generation.load() + 1);
                if (Store::write(d))
                    changed = true;
                else
                    error = storeError(PXConfigurationErrorIO, "The store could not be written");
            }
        }
        if (changed) {
            // Done only after the write has succeeded; after a failed write the configuration is
            // still stored and needs its password.
            c->clearSystemKeychain();
            finishChange();
        }
        dispatch_async(queue, [handler, error] { handler(error); });
    });
}

// Raises the generation and posts it without writing the file, so that clients holding the old
// number load again. The counter in memory goes on from its present value instead of returning to
// 1.
void PXConfigurationManager::handleFileRemovedWithCompletionQueue(
    dispatch_queue_t queue, std::function<void()> completionHandler) {
    dispatch_async(queue_, [this, queue, completionHandler = std::move(completionHandler)] {
        finishChange();
        dispatch_async(queue, completionHandler);
    });
}

// Removes all configurations owned by the given apps in one write and with one step of the
// generation. If three match at generation 7, the file is written once with 8. When none matches,
// nothing is written or posted and the error stays null.
void PXConfigurationManager::handleApplicationsRemoved(
    const std::vector<std::string>& appIDs, dispatch_queue_t queue,
    std::function<void(FKErrorPtr)> completionHandler) {
    auto store = store_;
    dispatch_async(queue_, [this, store, appIDs, queue,
                            completionHandler = std::move(completionHandler)] {
        PXConfigurations removed;
        FKErrorPtr error;
        {
            std::lock_guard<std::mutex> guard(store->mutex);
            FKDictionary d = Store::read();
            // The list is separate from d, so entries can be taken out of d during the loop.
            for (auto& c : Store::all(d)) {
                // A configuration without an owning app is kept, even if the given list contains
                // an empty string.
                if (c->application.empty() ||
                    std::find(appIDs.begin(), appIDs.end(), c->application) == appIDs.end())
                    continue;
                Store::remove(d, c->identifier);
                removed.push_back(c);
            }
            if (!removed.empty()) {
                d[kGenerationKey] = FKValue(store->generation.load() + 1);
                if (!Store::write(d)) {
                    error = storeError(PXConfigurationErrorIO, "The store could not be written");
                    // Emptied so that the steps below neither delete passwords of configurations
                    // still on disk nor announce a change.
                    removed.clear();
                }
            }
        }
        for (auto& c : removed) c->clearSystemKeychain();
        if (!removed.empty()) finishChange();
        dispatch_async(queue, [completionHandler, error] { completionHandler(error); });
    });
}

// Replaces the app's list instead of merging with it. The generation is not raised and nothing is
// posted; the change is seen through copyAppGroupMapDidChange.
void PXConfigurationManager::addGroups(const std::vector<std::string>& groups,
                                       const std::string& app) {
    std::lock_guard<std::mutex> guard(store_->mutex);
    FKDictionary d = Store::read();
    FKDictionary map = Store::sub(d, kAppGroupMapKey);
    FKArray list;
    for (const auto& g : groups) list.emplace_back(g);
    FKValue value(std::move(list));
    // An equal list ends here, so repeated calls cause neither a write nor a change flag.
    if (map[app] == value) return;
    map[app] = value;
    d[kAppGroupMapKey] = FKValue(std::move(map));
    if (Store::write(d)) store_->appGroupsChanged = true;
}

// Reading and clearing the flag under one lock keeps a change by addGroups from being lost in
// between. The flag is cleared even when the caller passes null for it, so there should be one
// consumer.
FKValue PXConfigurationManager::copyAppGroupMapDidChange(bool* changed) {
    std::lock_guard<std::mutex> guard(store_->mutex);
    if (changed) *changed = store_->appGroupsChanged;
    store_->appGroupsChanged = false;
    return FKValue(Store::sub(Store::read(), kAppGroupMapKey));
}

// Looks only into the index it is given, without reading the file or taking the lock, so the
// answer is as old as that index.
std::optional<FKUUID> PXConfigurationManager::getCurrentUserUUIDForConfigurationID(
    const FKUUID& identifier, const FKValue& index) {
    return index.objectForKey(PXConfigurationIndexPropertiesKey)
        .objectForKey(identifier.UUIDString())
        .objectForKey(PXConfigurationIndexUserUUIDKey)
        .asUUID();
}

// Gives the index entries of the matching configurations only. Each archive has to be decoded,
// since the filter tests the app and the plugin type, which the index does not hold.
void PXConfigurationManager::loadIndexWithFilter(const FKDictionary& filter, dispatch_queue_t queue,
                                                 std::function<void(FKValue, uint64_t)> handler) {
    auto store = store_;
    dispatch_async(queue_, [store, filter, queue, handler = std::move(handler)] {
        FKDictionary props;
        {
            std::lock_guard<std::mutex> guard(store->mutex);
            FKDictionary d = Store::read();
            FKDictionary all = Store::sub(d, PXConfigurationIndexPropertiesKey);
            for (auto& c : Store::all(d))
                if (Store::matches(d, *c, filter)) {
                    std::string key = c->identifier.UUIDString();
                    props[key] = all[key];
                }
        }
        FKValue index(FKDictionary{{PXConfigurationIndexPropertiesKey, FKValue(std::move(props))}});
        // Read on the serial queue, where the counter is also raised, so the number belongs to the
        // index just built even though the mutex is already released.
        uint64_t generation = store->generation.load();
        dispatch_async(queue, [handler, index, generation] { handler(index, generation); });
    });
}

// Posts the present generation again without raising it or writing the file, and then answers
// true.
void PXConfigurationManager::syncConfigurationsWithSC(const FKValue&, dispatch_queue_t queue,
                                                      std::function<void(FKValue)> handler) {
    dispatch_async(queue_, [this, queue, handler = std::move(handler)] {
        postGeneration();
        dispatch_async(queue, [handler] { handler(FKValue(true)); });
    });
}

void PXConfigurationManager::showLocalNetworkAlertForApp(const std::string& app,
                                                         dispatch_queue_t queue,
                                                         std::function<void(bool)> handler) {
    dispatch_async(queue_, [app, queue, handler = std::move(handler)] {
        // The answer comes from the notification fixture and is recorded in the journal, for
        // example "local-network-alert app=a granted=1" for an app named a. The store is not
        // touched.
        bool granted = PXUserNotificationFixture("LocalNetworkAlert").boolValue();
        PXUserNotificationJournal("local-network-alert app=" + app +
                                  " granted=" + (granted ? "1" : "0"));
        dispatch_async(queue, [handler, granted] { handler(granted); });
    });
}

const char* PXConfigurationManager::networkPrivacyConfigurationName() {
    return "com.korvane.plexon.network-privacy";
}
