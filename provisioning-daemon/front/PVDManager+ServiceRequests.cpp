// The accounts requests that the data controller serves: a home user's services and default
// service, adding, removing and updating services, configuration and cached service info,
// authorisation renewal, account switching, and the stored data version.
#include "PVDAccountsWorker.h"
#include "PVDAuthTokenSource.h"
#include "PVDConstants.h"
#include "PVDLogFacility.h"
#include "PVDManager.h"
#include "PVDTransactionTask.h"
#include "domvar/DVHome.h"
#include "domvar/DVUser.h"
#include "provisa/FKError+Provisa.h"
#include "provisa/PVAnalytics.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVDefaultServiceChangedEvent.h"
#include "provisa/ProvisaConstants.h"

namespace {

// Builds an error in PVErrorDomain whose user info holds one entry, the text under `key`. The
// callers in this file pass either PVUserInfoErrorStringKey or FKLocalizedDescriptionKey, so a
// reader of the error has to look under the key that the particular request uses.
FKErrorPtr pvError(int64_t code, const std::string& text, const char* key) {
    return FKError::errorWithDomain(PVErrorDomain, code, {{key, FKValue(text)}});
}
// The same domain without user info. addMediaService answers missing home information with it, so
// that error carries its code and no text.
FKErrorPtr pvError(int64_t code) {
    return FKError::errorWithDomain(PVErrorDomain, code);
}

// Both IDs go in as UUID strings, not as FKUUID objects. The callers dereference their optionals
// to get here, so identifiersPresent must have returned true first.
FKDictionary accessUserInfo(const FKUUID& home, const FKUUID& user) {
    return {{kCRDatabaseAccessUserInfoHomeIDKey, FKValue(home.UUIDString())},
            {kCRDatabaseAccessUserInfoHomeUserIDKey, FKValue(user.UUIDString())}};
}

// The common check of the requests naming a home and a home user: false when either is missing,
// logged and answered through `completion` when there is one (with `empty`, then the error).
template <class Completion, class Empty>
bool identifiersPresent(const std::optional<FKUUID>& home, const std::optional<FKUUID>& user,
                        const char* text, const Completion& completion, Empty empty) {
    // A caller that gets false has to return at once: a completion, if there is one, has already
    // been answered, and going on would answer it a second time and dereference an empty optional.
    if (home && user) return true;
    os_log_error(PVDLogFacility(), "%s", text);
    // `Empty` is a template parameter of its own because the first argument differs by request:
    // std::nullopt for an absent list, false for a success flag, nullptr for a service. It
    // converts to the completion's own parameter type in this call.
    if (completion) completion(std::move(empty), pvError(3, text, PVUserInfoErrorStringKey));
    return false;
}

// The prologue of both available-services requests: the request logged, then checked.
template <class Completion>
bool availableServicesRequestValid(const std::optional<FKUUID>& home,
                                   const std::optional<FKUUID>& user,
                                   const Completion& completion) {
    // Logging comes before the check, so a request with a missing identifier leaves this line as
    // well as the error line.
    os_log(PVDLogFacility(),
           "User is requesting available services for HomeID %{private}@ and HomeUserID "
           "%{private}@",
           home, user);
    // std::nullopt makes the list absent rather than empty, which lets the caller tell a refused
    // request from an account that has no services.
    return identifiersPresent(home, user,
                              "Failed to fetch available services, NIL identifiers provided",
                              completion, std::nullopt);
}

// Turns a service list into one value for the log. An absent list comes out as an empty array,
// just like an empty list. A null entry becomes an empty value, so a list of three with a null in
// the middle still shows three places.
FKValue servicesValue(const std::optional<PVDMediaServiceList>& services) {
    FKArray list;
    if (services)
        for (const auto& s : *services) list.push_back(s ? FKValue(FKObjectPtr(s)) : FKValue());
    return FKValue(std::move(list));
}

// A null service gives no string, which lets the log lines and callbacks pass on whatever service
// they hold without testing it first. Two absent IDs compare equal, which matters where
// updateDefaultMediaService compares the old and the new one.
std::optional<std::string> serviceIDString(const std::shared_ptr<const MediaService>& service) {
    if (!service) return std::nullopt;
    return service->serviceID().UUIDString();
}

}  // namespace

// A refused request is answered before this method returns, while an accepted one is answered from
// the worker's callback, so callers have to cope with both.
void PVDManager::getAvailableServices(
    std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
    std::function<void(std::optional<PVMediaServiceList>, FKErrorPtr)> completion) {
    if (!availableServicesRequestValid(homeID, homeUserID, completion)) return;
    PVDAccountsWorker::shared()->getAvailableServices(
        accessUserInfo(*homeID, *homeUserID),
        [completion](std::optional<PVDMediaServiceList> services, FKErrorPtr error) {
            // Both log branches come before the completion line because that line moves `services`
            // out.
            if (error)
                os_log_error(PVDLogFacility(), "Failed to fetch services %{private}@", error);
            else
                os_log(PVDLogFacility(), "Services configured on account %{private}@",
                       servicesValue(services));
            // The worker's error goes through translateCRErrorToPVError before it leaves, whereas
            // errors built with pvError are handed over as they are. The completion is optional
            // here, hence the test.
            if (completion) completion(std::move(services), translateCRErrorToPVError(error));
        });
}

void PVDManager::getCachedAvailableServices(
    std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
    std::function<void(std::optional<PVMediaServiceList>, FKErrorPtr)> completion) {
    if (!availableServicesRequestValid(homeID, homeUserID, completion)) return;
    // This worker call takes the optionals themselves, home user first and home second, the
    // reverse of this method's own parameters. Both have the same type, so swapping them would
    // still compile.
    PVDAccountsWorker::shared()->getCachedAvailableServices(
        homeUserID, homeID,
        [completion](std::optional<PVDMediaServiceList> services, FKErrorPtr error) {
            if (error)
                os_log_error(PVDLogFacility(), "Failed to fetch services from cache: %{private}@",
                             error);
            else
                os_log(PVDLogFacility(), "Services configured on account in cache %{private}@",
                       servicesValue(services));
            if (completion) completion(std::move(services), translateCRErrorToPVError(error));
        });
}

// Answers on the calling thread, before returning, with the worker's direct result. A missing home
// means false, since the completion has no error argument, and that case leaves no log line.
void PVDManager::thirdPartyMusicAvailable(std::optional<FKUUID> homeID,
                                          std::function<void(bool)> completion) {
    bool available = false;
    if (homeID) {
        available = PVDAccountsWorker::shared()->thirdPartyMusicAvailable(homeID);
        os_log(PVDLogFacility(), "%s available %c", __func__, available ? 'Y' : 'N');
    }
    if (completion) completion(available);
}

// Adds a service in three linked steps: fetch authentication tokens, validate the configuration
// resource, then hand the service to the accounts worker. Each step starts in the success path of
// the one before it, so a failure ends the chain and the worker is not called for a service that
// failed an earlier step.
void PVDManager::addMediaService(std::shared_ptr<const MediaService> service,
                                 std::optional<PVSetupBundleList> setupBundles,
                                 std::function<void(bool, FKErrorPtr)> completion) {
    // A completion is required here: without one the request is dropped before any work starts,
    // which is why the callbacks below call it without testing it.
    if (!completion) {
        os_log_error(PVDLogFacility(),
                     "Encountered unexpected error. No completion handler provided for %s",
                     __func__);
        return;
    }
    // An absent list and an empty one are refused alike, before any tokens are fetched.
    if (!setupBundles || setupBundles->empty()) {
        os_log_error(PVDLogFacility(), "Failed to setup service. No home information provided");
        return completion(false, pvError(3));
    }
    // `homes` serves the log line, while the worker gets `bundles`, built further down. Both loops
    // leave out null entries, so the homes logged match the bundles passed on: for b1, null, b2
    // each ends up with two entries.
    FKArray homes;
    for (const auto& b : *setupBundles)
        if (b) homes.push_back(FKValue(b->homeID()));
    os_log(PVDLogFacility(), "User is requesting to add %{private}@ to homes: %{private}@",
           service ? FKValue(FKObjectPtr(service)) : FKValue(), FKValue(homes));
    // Created before the first asynchronous step, captured by the callbacks of the chain and also
    // passed to the worker, so that the one transaction object is at hand in each step.
    auto transaction =
        PVDTransactionTask::createTransactionWithIdentifier(kAddServiceTransactionIdentifier);
    // The token callback holds the manager weakly, so a pending fetch does not keep it alive.
    // `tokens` is captured strongly because the callback needs it for the validation step.
    std::weak_ptr<PVDManager> weakSelf = weak_from_this();
    auto tokens = PVDAuthTokenSource::shared();
    PVDSetupBundleList bundles;
    for (const auto& b : *setupBundles)
        if (b) bundles.push_back(b);
    // The second argument stays empty here; requestAuthRenewalForMediaService passes its parent
    // network activity in that place.
    tokens->fetchAuthTokensForMediaService(
        service, std::nullopt,
        [weakSelf, tokens, transaction, completion, bundles = std::move(bundles)](
            std::shared_ptr<const MediaService> filled, FKErrorPtr error) {
            if (error) {
                os_log_error(PVDLogFacility(), "Error fetching authentication tokens %{private}@",
                             error);
                // Errors from the token source go to the caller untranslated, here and after the
                // validation, unlike the worker's error at the end of the chain.
                completion(false, error);
                if (transaction) transaction->releaseTransaction();
                return;
            }
            if (!weakSelf.lock()) {
                os_log_error(PVDLogFacility(), "%s Nil StrongSelf", "addMediaService");
                return completion(false, pvError(1, "Nil self", FKLocalizedDescriptionKey));
            }
            // From here on the chain uses `filled`, the service handed back by the token fetch,
            // not the `service` that the caller passed in. The inner callbacks capture it so that
            // it is still there when the worker answers.
            tokens->validateConfigurationResourceForMediaService(
                filled, std::nullopt, [filled, transaction, completion, bundles](FKErrorPtr error) {
                    if (error) {
                        os_log_error(PVDLogFacility(),
                                     "Failed to validate configuration resource: %{private}@",
                                     error);
                        completion(false, error);
                        if (transaction) transaction->releaseTransaction();
                        return;
                    }
                    PVDAccountsWorker::shared()->addMediaService(
                        filled, bundles, transaction,
                        [filled, transaction, completion](bool success, FKErrorPtr error) {
                            // The log goes by `error`, while the caller gets the worker's
                            // `success` flag as it came.
                            if (error) {
                                os_log_error(PVDLogFacility(),
                                             "Error adding service %{private}@ to home: "
                                             "%{private}@",
                                             serviceIDString(filled), error);
                                if (transaction) transaction->releaseTransaction();
                            } else {
                                os_log(PVDLogFacility(), "Successfully added service %{private}@",
                                       serviceIDString(filled));
                            }
                            completion(success, translateCRErrorToPVError(error));
                        });
                });
        });
}

// Refuses a service that is not removable, then checks the identifiers, then asks the worker.
// Because the refusal comes first, a non-removable service with missing identifiers is answered
// with code 1 and not with code 3.
void PVDManager::removeMediaService(std::shared_ptr<const MediaService> service,
                                    std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
                                    std::function<void(bool, FKErrorPtr)> completion) {
    // A null service skips this test and goes on to the worker as it is.
    if (service && !service->isServiceRemovable()) {
        std::string text =
            "Removing service " + service->serviceID().UUIDString() + " is prohibited";
        os_log(PVDLogFacility(), "%s", text.c_str());
        if (completion) completion(false, pvError(1, text, PVUserInfoErrorStringKey));
        return;
    }
    os_log(PVDLogFacility(),
           "User is requesting to remove %{private}@ for HomeID %{private}@ and HomeUserID "
           "%{private}@",
           serviceIDString(service), homeID, homeUserID);
    if (!identifiersPresent(homeID, homeUserID,
                            "Failed to remove service, NIL identifiers provided", completion,
                            false))
        return;
    // Held weakly so that a pending removal does not keep the manager alive. If the manager is
    // gone when the worker answers, the completion still runs, since it does not depend on the
    // manager.
    std::weak_ptr<PVDManager> weakSelf = weak_from_this();
    PVDAccountsWorker::shared()->removeMediaService(
        service, accessUserInfo(*homeID, *homeUserID),
        [weakSelf, service, completion](bool success, FKErrorPtr error) {
            if (error) {
                os_log_error(PVDLogFacility(), "Failed to remove service from home %{private}@",
                             error);
            } else {
                os_log(PVDLogFacility(), "Successfully removed service %{private}@",
                       serviceIDString(service));
                if (auto self = weakSelf.lock(); self && service)
                    self->_clearCachedIconImage(service->serviceID().UUIDString());
            }
            if (completion) completion(success, translateCRErrorToPVError(error));
        });
}

// Works out the old and new service IDs first, then has the worker make the change. The callback
// sends a change event if the worker reported no error and the two IDs differ.
void PVDManager::updateDefaultMediaService(std::shared_ptr<const MediaService> service,
                                           std::optional<FKUUID> homeID,
                                           std::optional<FKUUID> homeUserID,
                                           std::function<void(bool, FKErrorPtr)> completion) {
    os_log(PVDLogFacility(),
           "User is requesting to update default service %{private}@ for HomeID %{private}@ and "
           "HomeUserID %{private}@",
           serviceIDString(service), homeID, homeUserID);
    if (!identifiersPresent(homeID, homeUserID,
                            "Failed to update default service, NIL identifiers provided",
                            completion, false))
        return;
    // The default service before the change: the first default-service record of the private
    // database's cache, whoever's it is.
    std::optional<std::string> oldID;
    // Has to be read before the worker is called: the callback runs after the change, when the
    // cached record could already show the new service.
    FKValue cached = defaultsManager_->objectForDefaultWithCustomClass(kPrivateDatabaseKeyData);
    // If the cached value is not an array, `oldID` stays empty and the update goes ahead all the
    // same.
    if (auto* records = cached.asArray()) {
        for (const auto& r : *records) {
            auto info = r.asObject<PVDDefaultsInfo>();
            if (info && info->recordType() == PVDefaultServiceRecordType) {
                // The search stops at the first default-service record even if that record has no
                // service. `oldID` then stays empty instead of being taken from a later record.
                if (info->service()) oldID = info->service()->serviceID().UUIDString();
                break;
            }
        }
    }
    auto newID = serviceIDString(service);
    // Built up front from the IDs taken before the update, and simply dropped if the update fails
    // or leaves the ID as it was.
    auto event = PVDefaultServiceChangedEvent::initWithOldServiceID(oldID, newID);
    PVDAccountsWorker::shared()->updateDefaultMediaService(
        service, accessUserInfo(*homeID, *homeUserID),
        [event, oldID, newID, completion](bool success, FKErrorPtr error) {
            if (error) {
                os_log_error(PVDLogFacility(), "Failed to update default media service %{private}@",
                             error);
            } else {
                os_log(PVDLogFacility(), "Successfully updated default media service %{private}@",
                       newID);
                // Optionals compare by presence first and then by text. Going from A to A sends
                // nothing, from no service to B sends the event, and from none to none sends
                // nothing.
                if (oldID != newID) PVAnalytics::sendDefaultServiceChangedEvent(event);
            }
            if (completion) completion(success, translateCRErrorToPVError(error));
        });
}

void PVDManager::getDefaultMediaService(
    std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
    std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> completion) {
    os_log(PVDLogFacility(),
           "User is requesting to fetch default service for HomeID %{private}@ and HomeUserID "
           "%{private}@",
           homeID, homeUserID);
    if (!identifiersPresent(homeID, homeUserID,
                            "Failed to fetch default service, NIL identifiers provided", completion,
                            nullptr))
        return;
    PVDAccountsWorker::shared()->getDefaultMediaService(
        accessUserInfo(*homeID, *homeUserID),
        [completion](std::shared_ptr<const MediaService> service, FKErrorPtr error) {
            // A null service without an error is not treated as a failure: it takes the success
            // branch, and the log line shows no ID.
            if (error)
                os_log_error(PVDLogFacility(), "Failed to fetch default service %{private}@",
                             error);
            else
                os_log(PVDLogFacility(), "%s Fetched Default Service (%{private}@)",
                       "getDefaultMediaService", serviceIDString(service));
            if (completion) completion(std::move(service), translateCRErrorToPVError(error));
        });
}

// Takes no identifiers: the home is the home manager's current one and the users are those that
// home lists. Code 3 means there was no current home and code 4 that it listed no users; in both
// cases the worker is not called.
void PVDManager::getDefaultMediaServiceForAllUsers(
    std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) {
    // A missing home manager is treated like a missing current home, so both end in the code 3
    // answer below.
    auto home = collaborators_.homeManager ? collaborators_.homeManager->currentHome() : nullptr;
    os_log(PVDLogFacility(), "Configured home to %{private}@", home);
    if (!home) {
        os_log_error(PVDLogFacility(), "Failed to fetch valid home");
        if (completion)
            completion(std::nullopt,
                       pvError(3, "Failed to fetch valid home", PVUserInfoErrorStringKey));
        return;
    }
    std::vector<FKUUID> users;
    for (const auto& u : home->allUsers()) users.push_back(u->uniqueIdentifier());
    if (users.empty()) {
        os_log_error(PVDLogFacility(), "Failed to fetch all users in home, %{private}@", home);
        if (completion)
            completion(std::nullopt,
                       pvError(4, "Failed to fetch all users in home", PVUserInfoErrorStringKey));
        return;
    }
    os_log(PVDLogFacility(), "User is requesting to fetch default services for all users");
    PVDAccountsWorker::shared()->getDefaultMediaServiceForAllUsers(
        std::move(users), [completion](std::optional<FKDictionary> services, FKErrorPtr error) {
            if (error)
                os_log_error(PVDLogFacility(),
                             "Failed to fetch default services for all users %{private}@", error);
            if (completion) completion(std::move(services), translateCRErrorToPVError(error));
        });
}

// The checks run in a fixed order and the first to fail decides the code: 2 for no service, 1 for
// no options, 3 for a missing identifier. A request lacking everything is therefore answered with
// 2.
void PVDManager::updateProperty(std::shared_ptr<const MediaService> service,
                                std::optional<FKUUID> homeID, std::optional<FKUUID> homeUserID,
                                std::shared_ptr<const PVServiceUpdateOptions> options,
                                std::function<void(bool, FKErrorPtr)> completion) {
    if (!service) {
        if (completion)
            completion(false, pvError(2, "Nil MediaService object", PVUserInfoErrorStringKey));
        return;
    }
    if (!options) {
        if (completion)
            completion(false, pvError(1, "Nil property values", PVUserInfoErrorStringKey));
        return;
    }
    // Comes after the first two checks, so a request without a service or without options leaves
    // no log line.
    os_log(PVDLogFacility(),
           "User is requesting to update property for %{private}@ for HomeID %{private}@ and "
           "HomeUserID %{private}@",
           serviceIDString(service), homeID, homeUserID);
    if (!identifiersPresent(homeID, homeUserID,
                            "Failed to update property, NIL identifiers provided", completion,
                            false))
        return;
    PVDAccountsWorker::shared()->updateProperty(
        service, options, accessUserInfo(*homeID, *homeUserID),
        [completion](bool success, FKErrorPtr error) {
            if (error)
                os_log_error(PVDLogFacility(), "Failed to updated service property %{private}@",
                             error);
            if (completion) completion(success, translateCRErrorToPVError(error));
        });
}

// Home users arrive as strings here and are parsed into UUIDs, and one bad entry refuses the whole
// request. `serviceID` may be absent and is passed on unchecked.
void PVDManager::getServiceConfigurationInfo(
    std::optional<std::vector<std::string>> homeUserIDs, std::optional<FKUUID> serviceID,
    std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) {
    // Copies the raw strings before they are parsed, so a malformed entry shows up in the log.
    FKArray shown;
    if (homeUserIDs)
        for (const auto& u : *homeUserIDs) shown.push_back(FKValue(u));
    os_log(PVDLogFacility(),
           "User is requesting to fetch service info for %{private}@ and "
           "serviceID %@",
           FKValue(shown), serviceID);
    // Every entry must be a home user's UUID string.
    std::vector<FKUUID> users;
    // Both the flag and the list are needed. With one valid ID and the string "abc", `users` holds
    // one entry but the flag is false, so the request is refused instead of being answered for
    // some of the users. An absent or empty input leaves the flag true, and there the empty
    // `users` causes the refusal.
    bool wellFormed = true;
    if (homeUserIDs)
        for (const auto& u : *homeUserIDs) {
            auto uuid = FKUUID::initWithUUIDString(u);
            // Keeping the old value on the left means that one bad entry holds the flag at false,
            // whatever follows it.
            wellFormed = wellFormed && uuid.has_value();
            if (uuid) users.push_back(*uuid);
        }
    if (users.empty() || !wellFormed) {
        const char* text = "Failed to fetch service config info for Nil homeUserID";
        os_log_error(PVDLogFacility(), "%s", text);
        if (completion) completion(std::nullopt, pvError(1, text, FKLocalizedDescriptionKey));
        return;
    }
    PVDAccountsWorker::shared()->getServiceConfigurationInfo(
        std::move(users), serviceID,
        [completion](std::optional<FKDictionary> info, FKErrorPtr error) {
            if (error)
                os_log_error(PVDLogFacility(), "Failed to fetch service config info %{private}@",
                             error);
            if (completion) completion(std::move(info), translateCRErrorToPVError(error));
        });
}

void PVDManager::getCachedServiceInfo(
    std::optional<std::string> serviceBundleID, std::optional<std::string> homeUserID,
    std::optional<std::string> endpointID,
    std::function<void(std::shared_ptr<const MediaService>, std::optional<std::string>, FKErrorPtr)>
        completion) {
    os_log(PVDLogFacility(),
           "User is requesting for serviceInfo with bundleID %{private}@ homeUserID %{private}@ "
           "endpointID %{private}@",
           serviceBundleID, homeUserID, endpointID);
    // The bundle ID is the one required input; the home user and the endpoint are passed on as
    // given, even when absent.
    if (!serviceBundleID) {
        if (completion)
            completion(nullptr, std::nullopt,
                       pvError(1, "ServiceBundleID cannot be nil", FKLocalizedDescriptionKey));
        return;
    }
    // The caller's completion goes to the worker itself, with no wrapper around it, so the result
    // is not logged here and its error is not translated here.
    PVDAccountsWorker::shared()->getCachedServiceInfo(*serviceBundleID, std::move(homeUserID),
                                                      std::move(endpointID), std::move(completion));
}

// Fetches tokens and answers with the service that the token source returned. The worker is also
// given that service, but the outcome of its update goes to the log and does not reach the caller.
void PVDManager::requestAuthRenewalForMediaService(
    std::shared_ptr<const MediaService> service, std::optional<std::string> homeUserID,
    std::optional<std::string> parentNetworkActivity,
    std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> completion) {
    os_log(PVDLogFacility(), "%s for service: %{private}@ and homeUserID %{private}@", __func__,
           serviceIDString(service), homeUserID);
    PVDAuthTokenSource::shared()->fetchAuthTokensForMediaService(
        service, std::move(parentNetworkActivity),
        [homeUserID, completion](std::shared_ptr<const MediaService> renewed, FKErrorPtr error) {
            // Stays empty both when no ID was given and when the given one does not parse; neither
            // case refuses the request.
            std::optional<FKUUID> user;
            if (homeUserID) user = FKUUID::initWithUUIDString(*homeUserID);
            // The fetch may come back without a service, so the name falls back to an empty string
            // for the log lines.
            const std::string name = renewed ? renewed->serviceName() : std::string();
            if (error)
                os_log_error(PVDLogFacility(), "Error fetching auth tokens for %@, %@", name,
                             error);
            else
                os_log(PVDLogFacility(), "Successfully fetched auth tokens for Media Service %@",
                       name);
            PVDAccountsWorker::shared()->updateAuthRenewalForMediaService(
                renewed, user, [](bool, FKErrorPtr error) {
                    if (error)
                        os_log_error(PVDLogFacility(), "Error updating Cirrak updated AuthInfo, %@",
                                     error);
                    else
                        os_log(PVDLogFacility(), "Successfully updated Cirrak with new AuthInfo");
                });
            // `renewed` is moved here, so this has to stay after the worker call, which would
            // otherwise be given a null pointer. The error is the one from the token fetch,
            // untranslated, not the worker's.
            if (completion) completion(std::move(renewed), error);
        });
}

void PVDManager::switchUserAccountInfo(std::shared_ptr<const MediaService> service,
                                       std::optional<FKUUID> homeID,
                                       std::optional<FKUUID> homeUserID,
                                       std::function<void(FKErrorPtr)> completion) {
    // Without a completion nothing happens at all, the switch included.
    if (!completion) return;
    os_log(PVDLogFacility(), "Switching account info for user - %@ in home - %@, %@", homeUserID,
           homeID, service ? FKValue(FKObjectPtr(service)) : FKValue());
    // One answer covers the three required inputs and does not say which was missing. Past this
    // point both optionals can be dereferenced.
    if (!service || !homeID || !homeUserID)
        return completion(pvError(1, "Failed to switch user account info, Nil Attributes provided",
                                  FKLocalizedDescriptionKey));
    PVDAccountsWorker::shared()->switchUserAccountInfo(
        service, *homeID, *homeUserID, [service, completion](FKErrorPtr error) {
            if (error)
                os_log(PVDLogFacility(), "Error switching account info, %@", error);
            else
                os_log(PVDLogFacility(), "Successfully switched account info for %@",
                       serviceIDString(service));
            completion(translateCRErrorToPVError(error));
        });
}

// The migrator comes from the collaborators' factory, which the constructor makes sure is set. The
// completion runs before this method returns and gets a null error, as no result of
// setCurrentVersion is looked at.
void PVDManager::setVersion(uint64_t version, std::function<void(FKErrorPtr)> completion) {
    collaborators_.makeMigrator()->setCurrentVersion(version);
    if (completion) completion(nullptr);
}
