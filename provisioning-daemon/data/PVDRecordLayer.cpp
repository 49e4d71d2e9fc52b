#include "PVDRecordLayer.h"

#include <mutex>

#include "CRContainer+PVDCloudDataContainer.h"
#include "CRDatabase+PVDCloudDatabase.h"
#include "CRDatabase+Subscription.h"
#include "CRRecord+PVDCloudDataRecord.h"
#include "MediaService+provisad.h"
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
    return FKError::make(PVErrorDomain, PVErrorNotAvailable, "Service records are not available");
}

// The record layer of the daemon's private container; the media-service record operations and
// the share with the home owner answer that they are not available.
class ProcessRecordLayer final : public PVDRecordLayer {
  public:
    CRContainerPtr cirrakContainer() override { return PVDCirrakContainer(); }
    CRDatabasePtr privateDatabase() { return cirrakContainer()->privateCloudDatabase(); }
    CRDatabasePtr database(int64_t scope) {
        return scope == CRDatabaseScopeShared ? cirrakContainer()->sharedCloudDatabase()
                                              : privateDatabase();
    }

    void accountInfo(std::function<void(CRAccountInfoPtr, FKErrorPtr)> completion) override {
        cirrakContainer()->accountInfoWithCompletionHandler(std::move(completion));
    }
    std::string serverPreferredPushEnvironment(FKErrorPtr* error) override {
        return cirrakContainer()->serverPreferredPushEnvironmentWithError(error);
    }

    void fetchRecordZoneFor(const FKUUID& home, const FKUUID& user, bool create, bool userInitiated,
                            std::function<void(CRRecordZonePtr, FKErrorPtr)> completion) override {
        ::fetchRecordZoneFor(privateDatabase(), home.UUIDString(), user.UUIDString(),
                             PVDFetchCRDataOptions::make(create, userInitiated),
                             std::move(completion));
    }
    void fetchRecordWithIDS(
        const std::vector<CRRecordID>& recordIDs,
        std::function<void(std::map<CRRecordID, CRRecordPtr>, FKErrorPtr)> completion) override {
        ::fetchRecordWithIDS(privateDatabase(), recordIDs, nullptr, std::move(completion));
    }
    void saveRecord(const CRRecordPtr& record,
                    std::function<void(CRRecordPtr, FKErrorPtr)> completion) override {
        ::saveRecord(privateDatabase(), record, nullptr, std::move(completion));
    }
    void saveRecordWithCompletionHandler(
        const CRRecordPtr& record,
        std::function<void(CRRecordPtr, FKErrorPtr)> completion) override {
        privateDatabase()->saveRecord(record, std::move(completion));
    }
    void fetchAllRecordZones(
        std::function<void(std::vector<CRRecordZonePtr>, FKErrorPtr)> completion) override {
        auto db = privateDatabase();
        auto op = CRFetchRecordZonesOperation::fetchAllRecordZonesOperation();
        op->setQualityOfService(17);
        op->setConfiguration(operationConfiguration(*db));
        op->setFetchRecordZonesCompletionBlock(
            [completion](const std::map<CRRecordZoneID, CRRecordZonePtr>& zones, FKErrorPtr error) {
                std::vector<CRRecordZonePtr> list;
                for (const auto& [id, zone] : zones) list.push_back(zone);
                completion(std::move(list), error);
            });
        db->addOperation(op);
    }
    void fetchRecordWithID(const CRRecordID& recordID,
                           std::function<void(CRRecordPtr, FKErrorPtr)> completion) override {
        privateDatabase()->fetchRecordWithID(recordID, std::move(completion));
    }
    void deleteRecordZone(const CRRecordZoneID& zoneID,
                          std::function<void(FKErrorPtr)> completion) override {
        ::deleteRecordZone(privateDatabase(), zoneID, nullptr,
                           [completion](bool, FKErrorPtr error) { completion(error); });
    }
    void refreshDatabase(int64_t scope, std::function<void(FKErrorPtr)> completion) override {
        ::refreshDatabase(database(scope), nullptr, std::move(completion));
    }
    void handleCRErrorMissingDugrelIdentity(const CRRecordZoneID& zoneID,
                                            const std::vector<FKUUID>& homeUserIDs) override {
        std::vector<std::string> users;
        for (const auto& u : homeUserIDs) users.push_back(u.UUIDString());
        ::handleCRErrorMissingDugrelIdentity(privateDatabase(), zoneID, users);
    }
    void addSubscriptionForDatabaseWithIdentifier(const CRDatabasePtr& db,
                                                  const std::string& identifier,
                                                  PVDBoolCompletion completion) override {
        ::addSubscriptionForDatabaseWithIdentifier(db, identifier, std::move(completion));
    }
    FKValue recordFieldForKey(const CRRecord& record, const std::string& key) override {
        return ::recordFieldForKey(record, key);
    }
    void setRecordFieldForKey(CRRecord& record, const std::string& key,
                              const FKValue& value) override {
        ::setRecordFieldForKey(record, key, value);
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
                              const FKUUID& homeID, const FKUUID& homeUserID) override {
        ::populateMediaService(service, publicInfo, homeID, homeUserID);
    }
    void setupShareForHomeParticipant(
        const std::shared_ptr<DVHome>&, const CRRecordPtr&,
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
        const std::vector<FKUUID>&, const std::optional<FKUUID>&,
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
