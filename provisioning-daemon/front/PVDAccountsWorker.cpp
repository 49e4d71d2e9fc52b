#include "PVDAccountsWorker.h"

#include <map>
#include <mutex>

#include "PVDDataController.h"
#include "provisa/ProvisaConstants.h"

namespace {

// The data controller's service-record operations.
class PVDDataControllerWorker final : public PVDAccountsWorker {
  public:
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
    void getCachedAvailableServices(std::optional<FKUUID> user, std::optional<FKUUID> home,
                                    PVDServicesCompletion c) override {
        controller()->getCachedAvailableServices(user, home, std::move(c));
    }
    bool thirdPartyMusicAvailable(std::optional<FKUUID> home) override {
        return controller()->thirdPartyMusicAvailable(home);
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
    void getDefaultMediaServiceForAllUsers(
        std::vector<FKUUID> users,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        controller()->getDefaultMediaServiceForAllUsers(
            users,
            [c = std::move(c)](
                std::optional<std::map<std::string, std::shared_ptr<const MediaService>>> map,
                FKErrorPtr error) {
                if (!c) return;
                std::optional<FKDictionary> answer;
                if (map) {
                    answer.emplace();
                    for (const auto& [user, service] : *map)
                        if (service) (*answer)[user] = FKValue(FKObjectPtr(service));
                }
                c(std::move(answer), std::move(error));
            });
    }
    void updateProperty(std::shared_ptr<const MediaService> service,
                        std::shared_ptr<const PVServiceUpdateOptions> options,
                        FKDictionary userInfo, PVDFlagCompletion c) override {
        controller()->updateProperty(service, options, userInfo, std::move(c));
    }
    void getServiceConfigurationInfo(
        std::vector<FKUUID> users, std::optional<FKUUID> serviceID,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        if (!serviceID) {
            // The record layer needs the service: none answers nothing, as it would.
            if (c) c(std::nullopt, FKError::errorWithDomain(PVErrorDomain, 1));
            return;
        }
        controller()->getServiceConfigurationInfo(users, *serviceID, std::move(c));
    }
    void getCachedServiceInfo(std::string bundle, std::optional<std::string> user,
                              std::optional<std::string> endpoint,
                              std::function<void(std::shared_ptr<const MediaService>,
                                                 std::optional<std::string>, FKErrorPtr)>
                                  c) override {
        controller()->getCachedServiceInfo(bundle, user, endpoint, std::move(c));
    }
    void updateAuthRenewalForMediaService(std::shared_ptr<const MediaService> service,
                                          std::optional<FKUUID> user,
                                          PVDFlagCompletion c) override {
        controller()->updateAuthRenewalForMediaService(service, user, std::move(c));
    }
    void switchUserAccountInfo(std::shared_ptr<const MediaService> service, FKUUID home,
                               FKUUID user, std::function<void(FKErrorPtr)> c) override {
        controller()->switchUserAccountInfo(service, home, user, std::move(c));
    }
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<PVDAccountsWorker>& slot() {
    static std::shared_ptr<PVDAccountsWorker> worker = std::make_shared<PVDDataControllerWorker>();
    return worker;
}

}  // namespace

std::shared_ptr<PVDAccountsWorker> PVDAccountsWorker::shared() {
    std::lock_guard<std::mutex> guard(lock());
    return slot();
}

void PVDAccountsWorker::setShared(std::shared_ptr<PVDAccountsWorker> worker) {
    std::lock_guard<std::mutex> guard(lock());
    slot() = worker ? std::move(worker) : std::make_shared<PVDDataControllerWorker>();
}
