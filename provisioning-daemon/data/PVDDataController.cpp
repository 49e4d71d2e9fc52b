/*
 * Answers requests about a home's media services, partly by handing them to the shared
 * PVDRecordLayer and partly from record entries cached in the defaults. A cache lookup starts from
 * the private or the shared entry list, filters it by record type, user and optionally service,
 * and hands filled copies to the completion. Whether the user owns the home decides which list or
 * database scope is used. A flag admits one refresh at a time per controller, and a second lock
 * guards the two collaborators. Both locks cover only short reads and writes, so callbacks run
 * outside them.
 */
#include "PVDDataController.h"

#include <mutex>

#include "PVDCloudManager.h"
#include "PVDConstants.h"
#include "PVDDataRefresh.h"
#include "PVDDefaultsManager.h"
#include "PVDHomeManager.h"
#include "PVDLogFacility.h"
#include "PVDPublicDBManager.h"
#include "PVDServiceResolutionFlow.h"
#include "cirrak/CRConstants.h"
#include "fundra/FKProcessShared.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

// The caller names the user info key because some errors here carry their text under
// PVUserInfoErrorStringKey and others under FKLocalizedDescriptionKey.
FKErrorPtr pvError(int64_t code, const std::string& text, const char* key) {
    return FKError::errorWithDomain(PVErrorDomain, code, {{key, FKValue(text)}});
}

// The entries of one record cache ("privateDatabaseData" or "sharedDatabaseData"), in cache
// order; anything that is not an entry is passed over.
PVDDefaultsInfoList cachedEntries(const char* key) {
    // Stays empty when the default is not an array, so callers cannot tell a missing cache from an
    // empty one.
    PVDDefaultsInfoList entries;
    auto value = PVDDefaultsManager::sharedManager()->objectForDefaultWithCustomClass(key);
    if (const auto* array = value.asArray())
        for (const auto& e : *array)
            if (auto info = e.asObject<PVDDefaultsInfo>()) entries.push_back(info);
    return entries;
}

// Both arguments are strings, so swapping them compiles without complaint. The home comes first
// here, while _fetchDefaultServiceForUser takes the user first.
FKDictionary accessUserInfo(const std::string& homeID, const std::string& homeUserID) {
    return {{kCRDatabaseAccessUserInfoHomeIDKey, FKValue(homeID)},
            {kCRDatabaseAccessUserInfoHomeUserIDKey, FKValue(homeUserID)}};
}

// A filled copy of an entry's service.
std::shared_ptr<const MediaService> populatedService(
    const PVDDefaultsInfo& entry, const std::shared_ptr<const PVPublicDBInfo>& publicInfo) {
    // The entry's service is shared and read-only, so the record layer fills a fresh copy and the
    // cached object keeps its contents.
    auto copy = std::make_shared<MediaService>(*entry.service());
    PVDRecordLayer::shared()->populateMediaService(*copy, publicInfo, entry.homeID(),
                                                   entry.homeUserID());
    return copy;
}

}  // namespace

// The numeric reason is the index into the table, so the names must stay in the order of the
// reason values: 0 gives "HomeAdded" and 3 gives "DatabaseUpdated". The strings have static
// storage and the caller must not free them.
extern "C" const char* PVDDataRefreshReasonToString(uint64_t reason) {
    static const char* const kNames[] = {"HomeAdded",
                                         "HomeRemoved",
                                         "MultiUserEnabled",
                                         "DatabaseUpdated",
                                         "PublicDatabaseUpdated",
                                         "HomeMUStatusChanged",
                                         "CirrakNotification",
                                         "CirrakDugrelIdentityLoss",
                                         "DomvarError",
                                         "DomvarInitialized"};
    // The bound must grow together with the table. The argument is unsigned, so 10 and everything
    // above it, including a converted negative number, yields "Unknown".
    return reason < 10 ? kNames[reason] : "Unknown";
}

// ---- the controller ----

std::shared_ptr<PVDDataController> PVDDataController::sharedInstance() {
    // Null managers together with true make the accessors fetch the shared managers on first use,
    // so building the controller does not need them yet.
    static const auto& shared = FKMakeProcessShared<PVDDataController>(nullptr, nullptr, true);
    return shared;
}

// Returns null unless both managers are given. A controller made here never falls back to the
// shared managers, because the last argument is false.
std::shared_ptr<PVDDataController> PVDDataController::initWithCloudDataManager(
    std::shared_ptr<PVDCloudManager> cloudManager, std::shared_ptr<PVDHomeManager> homeManager) {
    if (!cloudManager || !homeManager) return nullptr;
    return std::make_shared<PVDDataController>(std::move(cloudManager), std::move(homeManager),
                                               false);
}

// useSharedCollaborators decides what an empty slot means: fetch the shared manager when true,
// stay null when false.
PVDDataController::PVDDataController(std::shared_ptr<PVDCloudManager> cloudManager,
                                     std::shared_ptr<PVDHomeManager> homeManager,
                                     bool useSharedCollaborators)
    : cloudManager_(std::move(cloudManager)),
      homeManager_(std::move(homeManager)),
      useSharedCollaborators_(useSharedCollaborators) {}

// The collaborator in `slot`, or (for the shared controller) the shared one, taken on first use
// outside the lock.
template <class T>
static std::shared_ptr<T> collaborator(os_unfair_lock& lock, std::shared_ptr<T>& slot,
                                       bool useShared) {
    {
        std::lock_guard<os_unfair_lock> guard(lock);
        // Returning an empty slot is possible here, which is why callers test homeManager() for
        // null before using it.
        if (slot || !useShared) return slot;
    }
    // Runs with the lock released because os_unfair_lock is not recursive: if creating the manager
    // led back into this accessor on the same thread, holding the lock would abort the process.
    auto shared = T::sharedManager();
    std::lock_guard<os_unfair_lock> guard(lock);
    // Two threads can both reach this point. The first one stores its pointer and the second keeps
    // what it finds, so both return the same collaborator.
    if (!slot) slot = shared;
    return slot;
}

std::shared_ptr<PVDCloudManager> PVDDataController::cloudManager() {
    return collaborator(collaboratorsLock_, cloudManager_, useSharedCollaborators_);
}

std::shared_ptr<PVDHomeManager> PVDDataController::homeManager() {
    return collaborator(collaboratorsLock_, homeManager_, useSharedCollaborators_);
}

bool PVDDataController::isPerformingRefresh() {
    std::lock_guard<os_unfair_lock> lock(refreshLock_);
    return isPerformingRefresh_;
}

void PVDDataController::setIsPerformingRefresh(bool value) {
    std::lock_guard<os_unfair_lock> lock(refreshLock_);
    isPerformingRefresh_ = value;
}

// Starts a refresh unless this controller already has one running. A skipped request is not
// queued; its completion gets false with a null error, which sets it apart from a refresh that
// failed with an error.
void PVDDataController::refreshDataForReason(PVDDataRefreshReason reason,
                                             PVDBoolCompletion completion) {
    {
        // A unique_lock, because the skip path has to let go before it logs and calls the
        // completion, which may call back into this controller.
        std::unique_lock<os_unfair_lock> lock(refreshLock_);
        if (isPerformingRefresh_) {
            lock.unlock();
            os_log(PVDLogFacility(),
                   "Skipping request (reason: %@) to perform refresh. One underway",
                   PVDDataRefreshReasonToString(reason));
            if (completion) completion(false, nullptr);
            return;
        }
        // Set under the same lock hold as the test above, so two simultaneous callers cannot both
        // start a refresh.
        isPerformingRefresh_ = true;
    }
    // A weak reference keeps a pending refresh from prolonging the controller's life. It requires
    // the controller to be owned by a shared_ptr; otherwise it would be empty and the flag would
    // never be cleared.
    std::weak_ptr<PVDDataController> weak = weak_from_this();
    PVDDataRefresh::initWithReason(reason)->performRefreshWithCompletion(
        [weak, completion = std::move(completion)](bool success, FKErrorPtr error) {
            // The flag is cleared before the completion runs, so the completion can request the
            // next refresh without being skipped. If the controller is gone, the completion is
            // still called.
            if (auto self = weak.lock()) self->setIsPerformingRefresh(false);
            if (completion) completion(success, error);
        });
}

void PVDDataController::invalidateRefreshTimestamps() {
    PVDDataRefresh::clearLastRefreshTSForHomes();
}

// ---- forwarded operations ----

void PVDDataController::addMediaService(
    const std::shared_ptr<const MediaService>& service,
    const std::vector<std::shared_ptr<const PVSetupBundle>>& bundles,
    const std::shared_ptr<PVDTransactionTask>& transaction, PVDBoolCompletion completion) {
    PVDRecordLayer::shared()->addMediaService(service, bundles, transaction, std::move(completion));
}

void PVDDataController::getAvailableServices(const FKDictionary& userInfo,
                                             PVDServicesCompletion completion) {
    PVDRecordLayer::shared()->getAvailableServices(userInfo, std::move(completion));
}

void PVDDataController::updateDefaultMediaService(
    const std::shared_ptr<const MediaService>& service, const FKDictionary& userInfo,
    PVDBoolCompletion completion) {
    PVDRecordLayer::shared()->updateDefaultMediaService(service, userInfo, std::move(completion));
}

void PVDDataController::getDefaultMediaService(const FKDictionary& userInfo,
                                               PVDServiceCompletion completion) {
    // The scope is fixed to the private database here, whereas getDefaultMediaServiceForAllUsers
    // chooses it for each user.
    PVDRecordLayer::shared()->getDefaultMediaService(CRDatabaseScopePrivate, userInfo,
                                                     std::move(completion));
}

void PVDDataController::updateProperty(
    const std::shared_ptr<const MediaService>& service,
    const std::shared_ptr<const PVServiceUpdateOptions>& propertyInfo, const FKDictionary& userInfo,
    PVDBoolCompletion completion) {
    PVDRecordLayer::shared()->updateProperty(service, propertyInfo, userInfo,
                                             std::move(completion));
}

void PVDDataController::removeMediaService(const std::shared_ptr<const MediaService>& service,
                                           const FKDictionary& userInfo,
                                           PVDBoolCompletion completion) {
    PVDRecordLayer::shared()->removeMediaService(service, userInfo, std::move(completion));
}

void PVDDataController::getServiceConfigurationInfo(
    const std::vector<FKUUID>& homeUserIDs, const std::optional<FKUUID>& serviceID,
    std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) {
    PVDRecordLayer::shared()->getServiceConfigurationInfo(homeUserIDs, serviceID,
                                                          std::move(completion));
}

void PVDDataController::switchUserAccountInfo(const std::shared_ptr<const MediaService>& service,
                                              const FKUUID& homeID, const FKUUID& homeUserID,
                                              std::function<void(FKErrorPtr)> completion) {
    PVDRecordLayer::shared()->switchUserAccountInfo(service, homeID, homeUserID,
                                                    std::move(completion));
}

// ---- operations with their own logic ----

void PVDDataController::removeMediaServices(const std::optional<std::vector<FKUUID>>& serviceIDs,
                                            const std::optional<FKDictionary>& userInfo,
                                            PVDBoolCompletion completion) {
    // A missing list and an empty one are refused alike. This check comes first, so a call lacking
    // both arguments reports the service IDs.
    if (!serviceIDs || serviceIDs->empty()) {
        if (completion)
            completion(false, pvError(PVErrorInvalidArgument, "ServiceIDs specified is nil",
                                      PVUserInfoErrorStringKey));
        return;
    }
    if (!userInfo || userInfo->empty()) {
        constexpr const char* kText = "Failed to remove services, NIL identifiers passed";
        os_log_error(PVDLogFacility(), kText);
        if (completion)
            completion(false, pvError(PVErrorInvalidArgument, kText, PVUserInfoErrorStringKey));
        return;
    }
    // Both optionals were checked above, so dereferencing them is valid here.
    PVDRecordLayer::shared()->removeMediaServices(*serviceIDs, *userInfo, std::move(completion));
}

void PVDDataController::getCachedAvailableServices(const std::optional<FKUUID>& homeUserID,
                                                   const std::optional<FKUUID>& homeID,
                                                   PVDServicesCompletion completion) {
    // With nobody to receive the answer, the cache is not read at all.
    if (!completion) return;
    if (!homeUserID) {
        completion(std::nullopt, pvError(PVErrorInvalidArgument, "HomeUserID Passed is Nil",
                                         FKLocalizedDescriptionKey));
        return;
    }
    if (!homeID) {
        completion(std::nullopt, pvError(PVErrorInvalidArgument, "HomeID Passed is Nil",
                                         FKLocalizedDescriptionKey));
        return;
    }
    _findServicesForUser(
        *homeUserID, *homeID,
        [completion](std::optional<PVDDefaultsInfoList> entries, FKErrorPtr error) {
            // A success therefore carries at least one service; callers never get an empty list.
            if (error || !entries || entries->empty()) {
                completion(std::nullopt, error);
                return;
            }
            // The catalogue is read once for all of the user's entries.
            const auto catalogue = PVDPublicDBManager::shared()->getCachedPublicInfo();
            std::vector<std::shared_ptr<const MediaService>> services;
            services.reserve(entries->size());
            // Services come out in cache order, one per entry. An entry is not merged with another
            // for the same service.
            for (const auto& entry : *entries) {
                auto info = PVDPublicDBManager::getMatchingObjectForServiceID(
                    catalogue, entry->service()->serviceID().UUIDString());
                services.push_back(populatedService(*entry, info));
            }
            completion(std::move(services), nullptr);
        });
}

void PVDDataController::_findServicesForUser(
    const FKUUID& homeUserID, const FKUUID& homeID,
    std::function<void(std::optional<PVDDefaultsInfoList>, FKErrorPtr)> completion) {
    // Without a home manager or a known owner the user counts as not the owner, and the search
    // goes to the shared cache.
    auto owner = homeManager() ? homeManager()->homeOwnerUniqueIdentifier() : std::nullopt;
    bool currentUser = owner && *owner == homeUserID;
    // The null catalogue entry switches off the service filter, so all of the user's accounts are
    // returned.
    _servicesForUser(homeUserID, homeID, nullptr, currentUser, std::move(completion));
}

// Searches one cache, never both, and calls the completion before returning. Code 2 means that
// cache has no entries; code 5 means it has some but none match. For example, with a default
// service record, another user's account and one account of this user, the result is a list of
// one.
void PVDDataController::_servicesForUser(
    const FKUUID& homeUserID, const std::optional<FKUUID>& homeID,
    const std::shared_ptr<const PVPublicDBInfo>& publicInfo, bool currentUser,
    std::function<void(std::optional<PVDDefaultsInfoList>, FKErrorPtr)> completion) {
    (void)homeID;  // the home does not narrow the search
    auto entries = cachedEntries(currentUser ? kPrivateDatabaseKeyData : kSharedDatabaseKeyData);
    os_log(PVDLogFacility(), "The user %@ the currentUser, querying %@ database",
           currentUser ? "is" : "is NOT", currentUser ? "Private" : "Shared");
    if (entries.empty()) {
        completion(std::nullopt,
                   pvError(2, "No service configured in home", FKLocalizedDescriptionKey));
        return;
    }
    PVDDefaultsInfoList kept;
    for (const auto& entry : entries) {
        // The cache can hold other record types as well, and only service accounts count as
        // configured services.
        if (entry->recordType() != PVServiceAccountRecordType) continue;
        if (entry->homeUserID() != homeUserID) continue;
        // This compares text exactly, so the catalogue's identifier must be written the way
        // UUIDString() writes it, letter case included.
        if (publicInfo && entry->service()->serviceID().UUIDString() != publicInfo->serviceID())
            continue;
        kept.push_back(entry);
    }
    if (kept.empty()) {
        completion(std::nullopt,
                   pvError(5, "Failed to locate services for homeUserID " + homeUserID.UUIDString(),
                           FKLocalizedDescriptionKey));
        return;
    }
    completion(std::move(kept), nullptr);
}

// A given user leads straight to the cache lookup. Without one, the resolution flow first works
// out the user, and then the same lookup and the same answer handler follow.
void PVDDataController::getCachedServiceInfo(
    const std::string& serviceBundleID, const std::optional<std::string>& homeUserID,
    const std::optional<std::string>& endpointID,
    std::function<void(std::shared_ptr<const MediaService>, std::optional<std::string>, FKErrorPtr)>
        completion) {
    if (!completion) return;
    // Captures the completion by value, because on the resolution route it can run after this
    // method has returned.
    auto answer = [completion](std::optional<PVDDefaultsInfoList> entries,
                               std::shared_ptr<const PVPublicDBInfo> info, FKErrorPtr error) {
        if (error || !entries || entries->empty()) {
            completion(nullptr, std::nullopt, error);
            return;
        }
        // If several entries match, the first in cache order wins. The user ID reported comes from
        // that entry, not from the caller's argument.
        const auto& first = entries->front();
        completion(populatedService(*first, info), first->homeUserID().UUIDString(), nullptr);
    };
    if (homeUserID) {
        _findServiceForServiceBundleID(serviceBundleID, *homeUserID, answer);
        return;
    }
    os_log(PVDLogFacility(), "Caller is requesting to fetch data on NIL homeUserID");
    auto flow =
        PVDServiceResolutionFlow::initWithBundleID(serviceBundleID, std::nullopt, endpointID);
    std::weak_ptr<PVDDataController> weak = weak_from_this();
    flow->performUserAndServiceResolution(
        [weak, serviceBundleID, completion, answer](std::optional<std::string>,
                                                    std::optional<std::string> resolvedUser,
                                                    PVDResolutionResultType, FKErrorPtr error) {
            // The flow's own error is not passed on; callers see code 5 for every failed
            // resolution.
            if (error || !resolvedUser) {
                constexpr const char* kText = "User does not have service configured";
                os_log_error(PVDLogFacility(), kText);
                completion(nullptr, std::nullopt, pvError(5, kText, FKLocalizedDescriptionKey));
                return;
            }
            if (auto self = weak.lock())
                self->_findServiceForServiceBundleID(serviceBundleID, *resolvedUser, answer);
        });
}

void PVDDataController::_findServiceForServiceBundleID(
    const std::string& bundleID, const std::string& homeUserID,
    std::function<void(std::optional<PVDDefaultsInfoList>, std::shared_ptr<const PVPublicDBInfo>,
                       FKErrorPtr)>
        completion) {
    auto info = PVDPublicDBManager::shared()->getCachedPublicInfoForBundleID(bundleID);
    auto user = FKUUID::initWithUUIDString(homeUserID);
    // Text that is not a UUID gets the same code 5 as a user without a matching service, so
    // callers handle both alike.
    if (!user) {
        completion(std::nullopt, info,
                   pvError(5, "Failed to locate services for homeUserID " + homeUserID,
                           FKLocalizedDescriptionKey));
        return;
    }
    auto owner = homeManager() ? homeManager()->homeOwnerUniqueIdentifier() : std::nullopt;
    bool currentUser = owner && owner->UUIDString() == user->UUIDString();
    // No home is passed because _servicesForUser does not filter by it.
    _servicesForUser(*user, std::nullopt, info, currentUser,
                     [completion, info](std::optional<PVDDefaultsInfoList> entries,
                                        FKErrorPtr error) { completion(entries, info, error); });
}

// True when the home has a service account, of whichever user, for a service other than
// kKorvaneMusicServiceIdentifier. A home with just that one account gives false; adding an account
// of another service gives true.
bool PVDDataController::thirdPartyMusicAvailable(const std::optional<FKUUID>& homeID) {
    if (!homeID) {
        os_log_error(PVDLogFacility(), "%s Failed to evaluate availability - Nil Home identifier",
                     "-[PVDDataController(MediaService) thirdPartyMusicAvailable:]");
        return false;
    }
    // The question concerns the home rather than one user, so the owner's and the other users'
    // caches are joined.
    auto entries = cachedEntries(kPrivateDatabaseKeyData);
    auto shared = cachedEntries(kSharedDatabaseKeyData);
    entries.insert(entries.end(), shared.begin(), shared.end());
    if (entries.empty()) {
        os_log_error(PVDLogFacility(), "Missing cached serviceInfo from device");
        return false;
    }
    // If the constant did not parse, the exclusion would drop out and each service account of the
    // home would count.
    auto firstParty = FKUUID::initWithUUIDString(kKorvaneMusicServiceIdentifier);
    for (const auto& entry : entries)
        if (entry->recordType() == PVServiceAccountRecordType && entry->homeID() == *homeID &&
            (!firstParty || entry->service()->serviceID() != *firstParty))
            return true;
    return false;
}

int64_t PVDDataController::_databaseForUser(bool isOwner) const {
    return isOwner ? CRDatabaseScopePrivate : CRDatabaseScopeShared;
}

void PVDDataController::_fetchDefaultServiceForUser(const std::string& homeUserID,
                                                    const std::string& homeID, int64_t scope,
                                                    PVDServiceCompletion completion) {
    PVDRecordLayer::shared()->getDefaultMediaService(scope, accessUserInfo(homeID, homeUserID),
                                                     std::move(completion));
}

// Asks for all users' default services at once and answers one time, after the last reply. The map
// is keyed by user ID. With three users of whom one fails, the completion gets two services and an
// error together, so an error does not mean the map is empty.
void PVDDataController::getDefaultMediaServiceForAllUsers(
    const std::vector<FKUUID>& homeUserIDs,
    std::function<void(std::optional<std::map<std::string, std::shared_ptr<const MediaService>>>,
                       FKErrorPtr)>
        completion) {
    auto manager = homeManager();
    auto home = manager ? manager->currentHome() : nullptr;
    if (!home) {
        if (completion)
            completion(std::nullopt,
                       pvError(3, "Failed to fetch valid home", FKLocalizedDescriptionKey));
        return;
    }
    // Held by a shared_ptr because the replies can arrive after this method returns, and locked
    // because they may come on different threads.
    struct State {
        std::mutex mu;
        std::map<std::string, std::shared_ptr<const MediaService>> map;
        FKErrorPtr lastError;
    };
    auto state = std::make_shared<State>();
    auto group = dispatch_group_create();
    auto owner = manager->homeOwnerUniqueIdentifier();
    // An empty string stands for an unknown owner; the test in the loop then sends every user to
    // the shared scope.
    std::string ownerID = owner ? owner->UUIDString() : std::string();
    std::string homeID = home->uniqueIdentifier().UUIDString();
    for (const auto& user : homeUserIDs) {
        std::string userID = user.UUIDString();
        // Entered before the fetch starts and left once in its callback. Entering later would let
        // the group drain, and the final block run, while requests are still open.
        dispatch_group_enter(group);
        _fetchDefaultServiceForUser(
            userID, homeID, _databaseForUser(!ownerID.empty() && userID == ownerID),
            [state, group, userID](std::shared_ptr<const MediaService> service, FKErrorPtr error) {
                if (error) {
                    os_log_error(PVDLogFacility(),
                                 "Error fetching default service for user %{private}@, %@", userID,
                                 error);
                    std::lock_guard<std::mutex> lock(state->mu);
                    // Only the latest error is kept; earlier ones remain in the log.
                    state->lastError = error;
                } else {
                    os_log(PVDLogFacility(), "Fetched Default service object %{private}@", service);
                    std::lock_guard<std::mutex> lock(state->mu);
                    // A user without a default service is left out of the map, with no error
                    // recorded. A user listed twice ends up with one entry.
                    if (service) state->map[userID] = service;
                }
                dispatch_group_leave(group);
            });
    }
    // With an empty user list nothing has entered the group, so this block is submitted at once
    // and delivers an empty map without an error.
    dispatch_group_notify(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
                          [state, completion] {
                              if (!completion) return;
                              std::map<std::string, std::shared_ptr<const MediaService>> map;
                              FKErrorPtr error;
                              {
                                  std::lock_guard<std::mutex> lock(state->mu);
                                  // Copied under the lock and delivered after it is released, so
                                  // the completion runs with no lock held.
                                  map = state->map;
                                  error = state->lastError;
                              }
                              completion(std::move(map), error);
                          });
}

void PVDDataController::updateAuthRenewalForMediaService(
    const std::shared_ptr<const MediaService>& service, const std::optional<FKUUID>& homeUserID,
    PVDBoolCompletion completion) {
    if (!homeUserID) {
        constexpr const char* kText = "Failed to update MediaService AuthInfo, NIL homeUserID";
        os_log_error(PVDLogFacility(), kText);
        if (completion) completion(false, pvError(4, kText, FKLocalizedDescriptionKey));
        return;
    }
    // The home manager answers at once when it knows the current home; while it is still
    // loading it keeps the request and answers later, and that later answer is not waited for.
    struct Answer {
        std::mutex mu;
        bool returned = false;
        std::shared_ptr<DVHome> home;
    };
    // Shared with the callback, which may still fire after this method has returned.
    auto answer = std::make_shared<Answer>();
    if (auto manager = homeManager())
        manager->awaitCurrentHomeWithCompletion([answer](std::shared_ptr<DVHome> home) {
            std::lock_guard<std::mutex> lock(answer->mu);
            if (!answer->returned) answer->home = std::move(home);  // a late answer is ignored
        });
    std::shared_ptr<DVHome> home;
    {
        std::lock_guard<std::mutex> lock(answer->mu);
        // Closing the answer and reading it happen under one lock hold, so a reply either arrives
        // in time to be used or is dropped. The lock is not held during the request itself, so a
        // callback on this same thread does not deadlock.
        answer->returned = true;
        home = answer->home;
    }
    std::string user = homeUserID->UUIDString();
    // Also reached while the home is still loading, so code 3 can be temporary and a later call
    // may succeed.
    if (!home) {
        std::string text = "Failed to update MediaService AuthInfo, NIL Home for " + user;
        os_log_error(PVDLogFacility(), "%@", text);
        if (completion) completion(false, pvError(3, text, FKLocalizedDescriptionKey));
        return;
    }
    auto userInfo = accessUserInfo(home->uniqueIdentifier().UUIDString(), user);
    auto owner = home->owner();
    // Ownership is judged by the home just obtained, so the scope and the home ID in the user info
    // refer to the same home. A home without an owner leads to the shared scope.
    bool isOwner = owner && owner->uniqueIdentifier() == *homeUserID;
    if (isOwner)
        os_log(PVDLogFacility(), "HomeUserID passed is owner of home");
    else
        os_log(PVDLogFacility(), "HomeUserID passed is not owner of home");
    PVDRecordLayer::shared()->updateAuthRenewalForMediaService(
        isOwner ? CRDatabaseScopePrivate : CRDatabaseScopeShared, service, userInfo,
        std::move(completion));
}
