#include "PVDRecordLayer.h"

#include <mutex>

#include "CRContainer+PVDCloudDataContainer.h"
#include "PVDPublicDBManager.h"
#include "PVDRecordLayerTesting.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/CRError.h"
#include "cirrak/operations/CRFetchRecordZonesOperation.h"
#include "cirrak/operations/CRFetchRecordsOperation.h"
#include "provisa/ProvisaConstants.h"

namespace {

FKErrorPtr notAvailable() {
    return FKError::make(PVErrorDomain, PVErrorNotAvailable,
                         "The service record layer is not available.");
}

// The cloud framework's own calls on the daemon's private container; the record layer's
// operations answer that they are not available.
class ProcessRecordLayer final : public PVDRecordLayer {
  public:
    CRContainerPtr cirrakContainer() override {
        std::call_once(once_, [this] {
            container_ = CRContainer::containerWithIdentifier(PVDCirrakContainerID());
        });
        return container_;
    }
    CRDatabasePtr privateDatabase() { return cirrakContainer()->privateCloudDatabase(); }

    void accountInfo(std::function<void(CRAccountInfoPtr, FKErrorPtr)> completion) override {
        cirrakContainer()->accountInfoWithCompletionHandler(std::move(completion));
    }
    std::string serverPreferredPushEnvironment(FKErrorPtr* error) override {
        return cirrakContainer()->serverPreferredPushEnvironmentWithError(error);
    }

    void fetchRecordZoneFor(const FKUUID&, const FKUUID&, bool, bool,
                            std::function<void(CRRecordZonePtr, FKErrorPtr)> completion) override {
        completion(nullptr, notAvailable());
    }
    void fetchRecordWithIDS(
        const std::vector<CRRecordID>& recordIDs,
        std::function<void(std::map<CRRecordID, CRRecordPtr>, FKErrorPtr)> completion) override {
        auto op = std::make_shared<CRFetchRecordsOperation>(recordIDs);
        op->setQualityOfService(17);
        op->setFetchRecordsCompletionBlock(
            [completion](const std::map<CRRecordID, CRRecordPtr>& records, FKErrorPtr error) {
                completion(records, error);
            });
        privateDatabase()->addOperation(op);
    }
    void saveRecord(const CRRecordPtr& record,
                    std::function<void(CRRecordPtr, FKErrorPtr)> completion) override {
        privateDatabase()->saveRecord(record, std::move(completion));
    }
    void fetchAllRecordZones(
        std::function<void(std::vector<CRRecordZonePtr>, FKErrorPtr)> completion) override {
        auto op = CRFetchRecordZonesOperation::fetchAllRecordZonesOperation();
        op->setQualityOfService(17);
        op->setFetchRecordZonesCompletionBlock(
            [completion](const std::map<CRRecordZoneID, CRRecordZonePtr>& zones, FKErrorPtr error) {
                std::vector<CRRecordZonePtr> list;
                for (const auto& [id, zone] : zones) list.push_back(zone);
                completion(std::move(list), error);
            });
        privateDatabase()->addOperation(op);
    }
    void fetchRecordWithID(const CRRecordID& recordID,
                           std::function<void(CRRecordPtr, FKErrorPtr)> completion) override {
        privateDatabase()->fetchRecordWithID(recordID, std::move(completion));
    }
    void deleteRecordZone(const CRRecordZoneID& zoneID,
                          std::function<void(FKErrorPtr)> completion) override {
        privateDatabase()->deleteRecordZoneWithID(
            zoneID,
            [completion](std::shared_ptr<CRRecordZoneID>, FKErrorPtr error) { completion(error); });
    }
    void refreshDatabase(int64_t, std::function<void(FKErrorPtr)> completion) override {
        completion(notAvailable());
    }
    void handleCRErrorMissingDugrelIdentity(const CRRecordZoneID&,
                                            const std::vector<FKUUID>&) override {}
    void addSubscriptionForDatabaseWithIdentifier(const CRDatabasePtr&, const std::string&,
                                                  PVDBoolCompletion completion) override {
        completion(false, notAvailable());
    }
    FKValue recordFieldForKey(const CRRecord& record, const std::string& key) override {
        return record.encryptedValues().objectForKey(key);
    }
    void setRecordFieldForKey(CRRecord& record, const std::string& key,
                              const FKValue& value) override {
        record.encryptedValues().setObject(key, value);
    }
    void getPublicInfoForServiceName(
        const std::string& name,
        std::function<void(std::shared_ptr<const PVPublicDBInfo>)> completion) override {
        std::shared_ptr<const PVPublicDBInfo> found;
        if (auto list = PVDPublicDBManager::shared()->getCachedPublicInfo())
            for (const auto& info : *list)
                if (info && info->serviceName() == name) {
                    found = info;
                    break;
                }
        completion(found);
    }
    void populateMediaService(MediaService& service,
                              const std::shared_ptr<const PVPublicDBInfo>& publicInfo,
                              const FKUUID&, const FKUUID&) override {
        if (!publicInfo) return;
        service.setServiceName(publicInfo->serviceName());
        if (!publicInfo->bundleIDS().empty())
            service.setBundleIdentifier(publicInfo->bundleIDS().front());
    }
    void setupShareForHomeParticipant(
        const std::shared_ptr<DVHome>&,
        std::function<void(std::shared_ptr<DVUserCloudShareClientInfo>, FKErrorPtr)> completion)
        override {
        completion(nullptr, notAvailable());
    }
    void addMediaService(const std::shared_ptr<const MediaService>&,
                         const std::vector<std::shared_ptr<const PVSetupBundle>>&,
                         const std::shared_ptr<PVDTransactionTask>&,
                         PVDBoolCompletion completion) override {
        if (completion) completion(false, notAvailable());
    }
    void getAvailableServices(const FKDictionary&, PVDServicesCompletion completion) override {
        if (completion) completion(std::nullopt, notAvailable());
    }
    void updateDefaultMediaService(const std::shared_ptr<const MediaService>&, const FKDictionary&,
                                   PVDBoolCompletion completion) override {
        if (completion) completion(false, notAvailable());
    }
    void getDefaultMediaService(int64_t, const FKDictionary&,
                                PVDServiceCompletion completion) override {
        if (completion) completion(nullptr, notAvailable());
    }
    void updateProperty(const std::shared_ptr<const MediaService>&,
                        const std::shared_ptr<const PVServiceUpdateOptions>&, const FKDictionary&,
                        PVDBoolCompletion completion) override {
        if (completion) completion(false, notAvailable());
    }
    void removeMediaService(const std::shared_ptr<const MediaService>&, const FKDictionary&,
                            PVDBoolCompletion completion) override {
        if (completion) completion(false, notAvailable());
    }
    void removeMediaServices(const std::vector<FKUUID>&, const FKDictionary&,
                             PVDBoolCompletion completion) override {
        if (completion) completion(false, notAvailable());
    }
    void getServiceConfigurationInfo(
        const std::vector<FKUUID>&, const FKUUID&,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) override {
        if (completion) completion(std::nullopt, notAvailable());
    }
    void switchUserAccountInfo(const std::shared_ptr<const MediaService>&, const FKUUID&,
                               const FKUUID&, std::function<void(FKErrorPtr)> completion) override {
        if (completion) completion(notAvailable());
    }
    void updateAuthRenewalForMediaService(int64_t, const std::shared_ptr<const MediaService>&,
                                          const FKDictionary&,
                                          PVDBoolCompletion completion) override {
        if (completion) completion(false, notAvailable());
    }

  private:
    std::once_flag once_;
    CRContainerPtr container_;
};

std::mutex& layerMutex() {
    static std::mutex mu;
    return mu;
}

std::shared_ptr<PVDRecordLayer>& layerOverride() {
    static std::shared_ptr<PVDRecordLayer> layer;
    return layer;
}

}  // namespace

std::shared_ptr<PVDRecordLayer> PVDRecordLayer::shared() {
    {
        std::lock_guard<std::mutex> lock(layerMutex());
        if (layerOverride()) return layerOverride();
    }
    static const auto process = std::make_shared<ProcessRecordLayer>();
    return process;
}

void PVDRecordLayerTesting::setShared(std::shared_ptr<PVDRecordLayer> layer) {
    std::lock_guard<std::mutex> lock(layerMutex());
    layerOverride() = std::move(layer);
}
