// What the data side asks of the record layer and of the cloud framework, in one narrow
// interface shaped like those calls: the zone of a home user, the records of a zone, the
// database refreshes, subscriptions, identity-loss recovery, the media-service record
// operations, the catalogue lookup that may refresh, and the share with the home owner.
//
// The process uses shared(), which reaches the record layer, the catalogue and the share setup
// (and the cloud framework itself for account facts, the push environment and plain record and
// zone calls); tests put a scripted one in its place (PVDRecordLayerTesting.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cirrak/CRAccountInfo.h"
#include "cirrak/CRContainer.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/CRRecord.h"
#include "cirrak/CRRecordZone.h"
#include "domvar/DVHome.h"
#include "domvar/DVUserCloudShareManager.h"
#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"
#include "provisa/MediaService.h"
#include "provisa/PVPublicDBInfo.h"

class PVDTransactionTask;
class PVSetupBundle;
class PVServiceUpdateOptions;

using PVDBoolCompletion = std::function<void(bool success, FKErrorPtr error)>;
using PVDServicesCompletion = std::function<void(
    std::optional<std::vector<std::shared_ptr<const MediaService>>>, FKErrorPtr)>;
using PVDServiceCompletion = std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)>;

class PVDRecordLayer {
  public:
    virtual ~PVDRecordLayer() = default;

    static std::shared_ptr<PVDRecordLayer> shared();

    // ---- the daemon's private container (PVDCirrakContainer) and its account ----
    virtual CRContainerPtr cirrakContainer() = 0;
    virtual void accountInfo(std::function<void(CRAccountInfoPtr, FKErrorPtr)> completion) = 0;
    virtual std::string serverPreferredPushEnvironment(FKErrorPtr* error) = 0;

    // ---- zones and records of a database (scope 2 private, 3 shared) ----
    // fetchRecordZoneFor:user:withOptions:completion: (a missing zone is made when asked).
    virtual void fetchRecordZoneFor(
        const FKUUID& home, const FKUUID& user, bool createNewZoneIfMissing,
        bool userInitiatedRequest, std::function<void(CRRecordZonePtr, FKErrorPtr)> completion) = 0;
    // fetchRecordWithIDS:withOptions:completion: — the records found (a missing one is absent)
    // and the error of the fetch.
    virtual void fetchRecordWithIDS(
        const std::vector<CRRecordID>& recordIDs,
        std::function<void(std::map<CRRecordID, CRRecordPtr>, FKErrorPtr)> completion) = 0;
    // saveRecord:withOptions:completion: of the record layer (no options).
    virtual void saveRecord(const CRRecordPtr& record,
                            std::function<void(CRRecordPtr, FKErrorPtr)> completion) = 0;
    // The cloud framework's own saveRecord:completionHandler:. Neither sets a save policy: a new
    // record replaces a stored one of the same name.
    virtual void saveRecordWithCompletionHandler(
        const CRRecordPtr& record, std::function<void(CRRecordPtr, FKErrorPtr)> completion) {
        saveRecord(record, std::move(completion));
    }
    // Every zone of the private database (one fetch-all operation at utility service).
    virtual void fetchAllRecordZones(
        std::function<void(std::vector<CRRecordZonePtr>, FKErrorPtr)> completion) = 0;
    virtual void fetchRecordWithID(const CRRecordID& recordID,
                                   std::function<void(CRRecordPtr, FKErrorPtr)> completion) = 0;
    virtual void deleteRecordZone(const CRRecordZoneID& zoneID,
                                  std::function<void(FKErrorPtr)> completion) = 0;
    // refreshDatabase:completion: (change-token sync into the record cache).
    virtual void refreshDatabase(int64_t scope, std::function<void(FKErrorPtr)> completion) = 0;
    // handleCRErrorMissingDugrelIdentity:homeUserIDS: on the private database.
    virtual void handleCRErrorMissingDugrelIdentity(const CRRecordZoneID& zoneID,
                                                    const std::vector<FKUUID>& homeUserIDs) = 0;
    // addSubscriptionForDatabaseWithIdentifier:completion:
    virtual void addSubscriptionForDatabaseWithIdentifier(const CRDatabasePtr& database,
                                                          const std::string& identifier,
                                                          PVDBoolCompletion completion) = 0;

    // Fields of a service record live in its encrypted value store.
    virtual FKValue recordFieldForKey(const CRRecord& record, const std::string& key) = 0;
    virtual void setRecordFieldForKey(CRRecord& record, const std::string& key,
                                      const FKValue& value) = 0;

    // ---- the catalogue ----
    // getPublicInfoForServiceName:completion: (refreshes the catalogue first when it is due).
    virtual void getPublicInfoForServiceName(
        const std::string& name,
        std::function<void(std::shared_ptr<const PVPublicDBInfo>)> completion) = 0;
    // populateMediaService:homeID:homeUserID: — fills a service copy from its catalogue entry.
    virtual void populateMediaService(MediaService& service,
                                      const std::shared_ptr<const PVPublicDBInfo>& publicInfo,
                                      const FKUUID& homeID, const FKUUID& homeUserID) = 0;

    // ---- the share with the home owner ----
    // setupShareForHomeParticipant:completion: of the home's cloud share: the acceptor's client
    // info (nothing when no answer came) and the error.
    virtual void setupShareForHomeParticipant(
        const std::shared_ptr<DVHome>& home, const CRRecordPtr& record,
        std::function<void(std::shared_ptr<DVUserCloudShareClientInfo>, FKErrorPtr)>
            completion) = 0;

    // ---- media-service record operations (private database unless a scope is given) ----
    virtual void addMediaService(const std::shared_ptr<const MediaService>& service,
                                 const std::vector<std::shared_ptr<const PVSetupBundle>>& bundles,
                                 const std::shared_ptr<PVDTransactionTask>& transaction,
                                 PVDBoolCompletion completion) = 0;
    virtual void getAvailableServices(const FKDictionary& userInfo,
                                      PVDServicesCompletion completion) = 0;
    virtual void updateDefaultMediaService(const std::shared_ptr<const MediaService>& service,
                                           const FKDictionary& userInfo,
                                           PVDBoolCompletion completion) = 0;
    virtual void getDefaultMediaService(int64_t scope, const FKDictionary& userInfo,
                                        PVDServiceCompletion completion) = 0;
    virtual void updateProperty(const std::shared_ptr<const MediaService>& service,
                                const std::shared_ptr<const PVServiceUpdateOptions>& propertyInfo,
                                const FKDictionary& userInfo, PVDBoolCompletion completion) = 0;
    virtual void removeMediaService(const std::shared_ptr<const MediaService>& service,
                                    const FKDictionary& userInfo, PVDBoolCompletion completion) = 0;
    virtual void removeMediaServices(const std::vector<FKUUID>& serviceIDs,
                                     const FKDictionary& userInfo,
                                     PVDBoolCompletion completion) = 0;
    virtual void getServiceConfigurationInfo(
        const std::vector<FKUUID>& homeUserIDs, const std::optional<FKUUID>& serviceID,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) = 0;
    virtual void switchUserAccountInfo(const std::shared_ptr<const MediaService>& service,
                                       const FKUUID& homeID, const FKUUID& homeUserID,
                                       std::function<void(FKErrorPtr)> completion) = 0;
    virtual void updateAuthRenewalForMediaService(
        int64_t scope, const std::shared_ptr<const MediaService>& service,
        const FKDictionary& userInfo, PVDBoolCompletion completion) = 0;
};
