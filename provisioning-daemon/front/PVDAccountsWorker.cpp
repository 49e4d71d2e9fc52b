#include "PVDAccountsWorker.h"

#include <mutex>

#include "provisa/ProvisaConstants.h"

namespace {

FKErrorPtr notAvailable() {
    return FKError::errorWithDomain(
        PVErrorDomain, 1,
        {{FKLocalizedDescriptionKey, FKValue("Service records are not available")}});
}

// Until the data controller serves service records, every operation fails plainly.
class PVDUnavailableWorker final : public PVDAccountsWorker {
  public:
    void addMediaService(std::shared_ptr<const MediaService>, PVDSetupBundleList,
                         std::shared_ptr<PVDTransactionTask>, PVDFlagCompletion c) override {
        if (c) c(false, notAvailable());
    }
    void getAvailableServices(FKDictionary, PVDServicesCompletion c) override {
        if (c) c(std::nullopt, notAvailable());
    }
    void getCachedAvailableServices(std::optional<FKUUID>, std::optional<FKUUID>,
                                    PVDServicesCompletion c) override {
        if (c) c(std::nullopt, notAvailable());
    }
    bool thirdPartyMusicAvailable(std::optional<FKUUID>) override { return false; }
    void removeMediaService(std::shared_ptr<const MediaService>, FKDictionary,
                            PVDFlagCompletion c) override {
        if (c) c(false, notAvailable());
    }
    void updateDefaultMediaService(std::shared_ptr<const MediaService>, FKDictionary,
                                   PVDFlagCompletion c) override {
        if (c) c(false, notAvailable());
    }
    void getDefaultMediaService(
        FKDictionary,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> c) override {
        if (c) c(nullptr, notAvailable());
    }
    void getDefaultMediaServiceForAllUsers(
        std::vector<FKUUID>,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        if (c) c(std::nullopt, notAvailable());
    }
    void updateProperty(std::shared_ptr<const MediaService>,
                        std::shared_ptr<const PVServiceUpdateOptions>, FKDictionary,
                        PVDFlagCompletion c) override {
        if (c) c(false, notAvailable());
    }
    void getServiceConfigurationInfo(
        std::vector<FKUUID>, std::optional<FKUUID>,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        if (c) c(std::nullopt, notAvailable());
    }
    void getCachedServiceInfo(std::string, std::optional<std::string>, std::optional<std::string>,
                              std::function<void(std::shared_ptr<const MediaService>,
                                                 std::optional<std::string>, FKErrorPtr)>
                                  c) override {
        if (c) c(nullptr, std::nullopt, notAvailable());
    }
    void updateAuthRenewalForMediaService(std::shared_ptr<const MediaService>,
                                          std::optional<FKUUID>, PVDFlagCompletion c) override {
        if (c) c(false, notAvailable());
    }
    void switchUserAccountInfo(std::shared_ptr<const MediaService>, FKUUID, FKUUID,
                               std::function<void(FKErrorPtr)> c) override {
        if (c) c(notAvailable());
    }
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<PVDAccountsWorker>& slot() {
    static std::shared_ptr<PVDAccountsWorker> worker = std::make_shared<PVDUnavailableWorker>();
    return worker;
}

}  // namespace

std::shared_ptr<PVDAccountsWorker> PVDAccountsWorker::shared() {
    std::lock_guard<std::mutex> guard(lock());
    return slot();
}

void PVDAccountsWorker::setShared(std::shared_ptr<PVDAccountsWorker> worker) {
    std::lock_guard<std::mutex> guard(lock());
    slot() = worker ? std::move(worker) : std::make_shared<PVDUnavailableWorker>();
}
