/*
 * Passes account and service requests straight to the shared data controller and keeps the
 * process-wide slot through which callers reach a worker. A caller gets a worker from the slot and
 * calls an operation. The built-in worker then looks up the controller, forwards the arguments and
 * moves the completion along, so the controller's answer reaches the caller without a stop here.
 * The one answer reshaped on the way is the per-user map of default services, which becomes a
 * dictionary. The worker has no fields of its own, so whatever state lasts between calls sits in
 * the controller or in the slot.
 */
#include "PVDAccountsWorker.h"

#include "PVDDataController.h"
#include "fundra/FKProcessShared.h"

namespace {

// The process's worker: the data controller.
class PVDDataControllerWorker final : public PVDAccountsWorker {
  public:
    // Looked up again for every forwarded call and not stored, so the worker holds no reference
    // that could outlive or pin the controller.
    static std::shared_ptr<PVDDataController> controller() {
        return PVDDataController::sharedInstance();
    }
    void addMediaService(std::shared_ptr<const MediaService> service, PVDSetupBundleList bundles,
                         std::shared_ptr<PVDTransactionTask> transaction,
                         PVDFlagCompletion c) override {
        controller()->addMediaService(service, bundles, transaction, std::move(c));
    }
    void getAvailableServices(FKDictionary userInfo, PVDServicesCompletion c) override {
        controller()->getAvailableServices(userInfo, std::move(c));
    }
    void getCachedAvailableServices(std::optional<FKUUID> homeUserID, std::optional<FKUUID> homeID,
                                    PVDServicesCompletion c) override {
        controller()->getCachedAvailableServices(homeUserID, homeID, std::move(c));
    }
    bool thirdPartyMusicAvailable(std::optional<FKUUID> homeID) override {
        return controller()->thirdPartyMusicAvailable(homeID);
    }
    void removeMediaService(std::shared_ptr<const MediaService> service, FKDictionary userInfo,
                            PVDFlagCompletion c) override {
        controller()->removeMediaService(service, userInfo, std::move(c));
    }
    void updateDefaultMediaService(std::shared_ptr<const MediaService> service,
                                   FKDictionary userInfo, PVDFlagCompletion c) override {
        controller()->updateDefaultMediaService(service, userInfo, std::move(c));
    }
    void getDefaultMediaService(
        FKDictionary userInfo,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> c) override {
        controller()->getDefaultMediaService(userInfo, std::move(c));
    }
    // The controller answers with a typed map while the interface promises a dictionary, so this
    // completion is wrapped rather than moved through as in the other operations.
    void getDefaultMediaServiceForAllUsers(
        std::vector<FKUUID> homeUserIDs,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        controller()->getDefaultMediaServiceForAllUsers(
            homeUserIDs,
            [c](std::optional<std::map<std::string, std::shared_ptr<const MediaService>>> map,
                FKErrorPtr error) {
                // The wrapper handed to the controller is never empty, even when the caller's
                // completion is. The check therefore has to happen here, because calling an empty
                // std::function throws std::bad_function_call.
                if (!c) return;
                // An absent map and an empty one stay distinct: the first is passed on as nullopt,
                // the second becomes an empty dictionary.
                if (!map) {
                    c(std::nullopt, error);
                    return;
                }
                FKDictionary services;
                // Keys carry over unchanged, so a map of two users gives a dictionary with the
                // same two keys. The cast drops const from the pointer without copying the
                // service: the dictionary shares the controller's object, and receivers must treat
                // it as read-only.
                for (const auto& [user, service] : *map)
                    services[user] = FKValue(std::const_pointer_cast<MediaService>(service));
                // The error goes along even when a map was delivered, so a caller can receive
                // both.
                c(std::move(services), error);
            });
    }
    void updateProperty(std::shared_ptr<const MediaService> service,
                        std::shared_ptr<const PVServiceUpdateOptions> propertyInfo,
                        FKDictionary userInfo, PVDFlagCompletion c) override {
        controller()->updateProperty(service, propertyInfo, userInfo, std::move(c));
    }
    // Unlike the default-service query above, the controller already answers this one with a
    // dictionary, so the completion needs no wrapper.
    void getServiceConfigurationInfo(
        std::vector<FKUUID> homeUserIDs, std::optional<FKUUID> serviceID,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        controller()->getServiceConfigurationInfo(homeUserIDs, serviceID, std::move(c));
    }
    void getCachedServiceInfo(std::string serviceBundleID, std::optional<std::string> homeUserID,
                              std::optional<std::string> endpointID,
                              std::function<void(std::shared_ptr<const MediaService>,
                                                 std::optional<std::string>, FKErrorPtr)>
                                  c) override {
        controller()->getCachedServiceInfo(serviceBundleID, homeUserID, endpointID, std::move(c));
    }
    void updateAuthRenewalForMediaService(std::shared_ptr<const MediaService> service,
                                          std::optional<FKUUID> homeUserID,
                                          PVDFlagCompletion c) override {
        controller()->updateAuthRenewalForMediaService(service, homeUserID, std::move(c));
    }
    void switchUserAccountInfo(std::shared_ptr<const MediaService> service, FKUUID homeID,
                               FKUUID homeUserID, std::function<void(FKErrorPtr)> c) override {
        controller()->switchUserAccountInfo(service, homeID, homeUserID, std::move(c));
    }
};

// The function-local static is built on first use, and C++ makes that initialisation thread-safe.
// No caller depends on the order in which globals are constructed.
FKReplaceableShared<PVDAccountsWorker, PVDDataControllerWorker>& slot() {
    static FKNoDestroy<FKReplaceableShared<PVDAccountsWorker, PVDDataControllerWorker>> slot;
    return slot.get();
}

}  // namespace

std::shared_ptr<PVDAccountsWorker> PVDAccountsWorker::shared() {
    return slot().get();
}

void PVDAccountsWorker::setShared(std::shared_ptr<PVDAccountsWorker> worker) {
    slot().set(std::move(worker));
}
