/*
 * Implements the record layer interface on top of the daemon's cloud container and a set of free
 * functions that work on a database. The methods mostly choose the database, turn UUIDs and option
 * objects into the plain types those functions take, and reshape the answers for the caller. Many
 * of them work on the private database, while those with a scope argument can also reach the
 * shared one. One instance serves the whole process, unless a test has put another layer in its
 * place.
 */
#include "PVDRecordLayer.h"

#include <mutex>

#include "CRContainer+PVDCloudDataContainer.h"
#include "CRDatabase+MediaService.h"
#include "CRDatabase+PVDCloudDatabase.h"
#include "CRDatabase+Subscription.h"
#include "CRRecord+PVDCloudDataRecord.h"
#include "MediaService+provisad.h"
#include "PVDHomeCloudShareCreate.h"
#include "PVDPublicDBManager.h"
#include "PVDRecordLayerTesting.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/CRError.h"
#include "cirrak/operations/CRFetchRecordZonesOperation.h"
#include "cirrak/operations/CRFetchRecordsOperation.h"
#include "domvar/DVHomeCloudShareResponse.h"
#include "fundra/FKProcessShared.h"
#include "provisa/PVServiceUpdateOptions.h"
#include "provisa/PVSetupBundle.h"
#include "provisa/ProvisaConstants.h"

namespace {

// The record layer of the daemon's private container, the catalogue and the share with the
// home owner.
class ProcessRecordLayer final : public PVDRecordLayer {
  public:
    CRContainerPtr cirrakContainer() override { return PVDCirrakContainer(); }
    // Asks the container anew on each call, so nothing here holds on to a database between
    // operations.
    CRDatabasePtr privateDatabase() { return cirrakContainer()->privateCloudDatabase(); }
    // Only the shared scope selects the shared database; any other value, not just the private
    // scope, falls back to the private one.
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

    // The leading "::" here and in the methods below is required. Inside the class the member of
    // the same name hides the free function, so without it the call would resolve to the member
    // and not reach the helper.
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
    // Saves through the database object itself, whereas saveRecord above goes through the free
    // helper function. Keep the two apart when changing a caller.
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
        // Quality of service, configuration and completion block are all set before the operation
        // is handed to the database, because once added it may start at any moment.
        op->setConfiguration(operationConfiguration(*db));
        op->setFetchRecordZonesCompletionBlock(
            [completion](const std::map<CRRecordZoneID, CRRecordZonePtr>& zones, FKErrorPtr error) {
                // Flattens the map into a list ordered by zone ID. Zones and error are passed on
                // together, so a caller can receive both, and null zones are not filtered out,
                // which is why the zone clean-up of a refresh run checks for them.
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
    // The helper's bool is dropped, so callers have to judge the outcome by the error alone.
    void deleteRecordZone(const CRRecordZoneID& zoneID,
                          std::function<void(FKErrorPtr)> completion) override {
        ::deleteRecordZone(privateDatabase(), zoneID, nullptr,
                           [completion](bool, FKErrorPtr error) { completion(error); });
    }
    // Refreshes one database per call. A refresh run calls it for the private scope first and for
    // the shared scope after that has answered.
    void refreshDatabase(int64_t scope, std::function<void(FKErrorPtr)> completion) override {
        ::refreshDatabase(database(scope), nullptr, std::move(completion));
    }
    // Has no completion, so the caller cannot learn how the handling went. Works on the private
    // database, the same one that fetchAllRecordZones lists.
    void handleCRErrorMissingDugrelIdentity(const CRRecordZoneID& zoneID,
                                            const std::vector<FKUUID>& homeUserIDs) override {
        std::vector<std::string> users;
        for (const auto& u : homeUserIDs) users.push_back(u.UUIDString());
        ::handleCRErrorMissingDugrelIdentity(privateDatabase(), zoneID, users);
    }
    // The caller supplies the database here; it is not chosen by scope as in the methods around
    // it.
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
    // Answered by the public database manager rather than by a database of this class. The answer
    // carries no error, only a pointer.
    void getPublicInfoForServiceName(
        const std::string& name,
        std::function<void(std::shared_ptr<const PVPublicDBInfo>)> completion) override {
        PVDPublicDBManager::shared()->getPublicInfoForServiceName(name, std::move(completion));
    }
    // Fills in the service passed by reference instead of returning a new one, so the caller's
    // object changes.
    void populateMediaService(MediaService& service,
                              const std::shared_ptr<const PVPublicDBInfo>& publicInfo,
                              const FKUUID& homeID, const FKUUID& homeUserID) override {
        ::populateMediaService(service, publicInfo, homeID, homeUserID);
    }
    void setupShareForHomeParticipant(
        const std::shared_ptr<DVHome>& home, const CRRecordPtr& record,
        std::function<void(std::shared_ptr<DVUserCloudShareClientInfo>, FKErrorPtr)> completion)
        override {
        auto share = PVDHomeCloudShareCreate::cloudShareForHome(home);
        // Without a share object for the home the completion is called before this method returns.
        // Callers must therefore not hold a lock that their completion also takes.
        if (!share) {
            completion(nullptr, FKError::make(PVErrorDomain, PVErrorInvalidArgument,
                                              "No home to share with"));
            return;
        }
        share->setupShareForHomeParticipant(
            record,
            [completion](std::shared_ptr<DVHomeCloudShareResponse> response, FKErrorPtr error) {
                // A null client info tells the caller that there was no response at all; the error
                // is passed on as it came.
                if (!response) {
                    completion(nullptr, error);
                    return;
                }
                // An answer without client info reads as an empty token.
                auto info = response->clientInfo();
                // Once a response exists, the caller gets a non-null info, with the error still
                // passed beside it. Both must be looked at, because an info object alone does not
                // prove success.
                completion(info ? info : DVUserCloudShareClientInfo::initWithAccountAuthToken({}),
                           error);
            });
    }
    void addMediaService(const std::shared_ptr<const MediaService>& service,
                         const std::vector<std::shared_ptr<const PVSetupBundle>>& bundles,
                         const std::shared_ptr<PVDTransactionTask>& transaction,
                         PVDBoolCompletion completion) override {
        ::addMediaService(privateDatabase(), service, bundles, transaction, std::move(completion));
    }
    // An absent list and an empty one are different answers: the first arrives as no value
    // together with the error, the second as an empty vector. An absent completion is tolerated,
    // and the query still runs.
    void getAvailableServices(const FKDictionary& userInfo,
                              PVDServicesCompletion completion) override {
        ::getAvailableServices(privateDatabase(), userInfo,
                               [completion](std::optional<PVDServiceList> list, FKErrorPtr error) {
                                   if (!completion) return;
                                   if (!list) {
                                       completion(std::nullopt, error);
                                       return;
                                   }
                                   // The list is rebuilt element by element because a vector of
                                   // pointers to services does not convert to a vector of pointers
                                   // to const services, although each pointer does.
                                   completion(std::vector<std::shared_ptr<const MediaService>>(
                                                  list->begin(), list->end()),
                                              error);
                               });
    }
    // Writes to the private database without a choice of scope, while getDefaultMediaService can
    // read from either one.
    void updateDefaultMediaService(const std::shared_ptr<const MediaService>& service,
                                   const FKDictionary& userInfo,
                                   PVDBoolCompletion completion) override {
        ::updateDefaultMediaService(privateDatabase(), service, userInfo, std::move(completion));
    }
    void getDefaultMediaService(int64_t scope, const FKDictionary& userInfo,
                                PVDServiceCompletion completion) override {
        ::getDefaultMediaService(
            database(scope), userInfo,
            [completion](std::shared_ptr<MediaService> service, FKErrorPtr error) {
                // The wrapper makes the completion optional; service and error are handed on
                // without being judged.
                if (completion) completion(service, error);
            });
    }
    void updateProperty(const std::shared_ptr<const MediaService>& service,
                        const std::shared_ptr<const PVServiceUpdateOptions>& propertyInfo,
                        const FKDictionary& userInfo, PVDBoolCompletion completion) override {
        // Re-keys the options by the integer value of their type, the form the helper takes. If no
        // options are given the map stays empty and the helper is still called, so the completion
        // is answered by the helper in that case too.
        PVDPropertyInfo properties;
        if (propertyInfo)
            for (const auto& [type, value] : propertyInfo->propertyInfo())
                properties[int64_t(type)] = value;
        ::updateProperty(privateDatabase(), service, properties, userInfo, std::move(completion));
    }
    void removeMediaService(const std::shared_ptr<const MediaService>& service,
                            const FKDictionary& userInfo, PVDBoolCompletion completion) override {
        ::removeMediaService(privateDatabase(), service, userInfo, std::move(completion));
    }
    void removeMediaServices(const std::vector<FKUUID>& serviceIDs, const FKDictionary& userInfo,
                             PVDBoolCompletion completion) override {
        // The helper takes strings, so the identifiers are converted in the given order. An empty
        // list is passed on as it is, not answered here.
        std::vector<std::string> ids;
        for (const auto& id : serviceIDs) ids.push_back(id.UUIDString());
        ::removeMediaServices(privateDatabase(), ids, userInfo, std::move(completion));
    }
    // Looks up configuration for several users at once. A missing service ID is passed as an empty
    // string, since the helper's parameter is a string with no separate form for "not given".
    void getServiceConfigurationInfo(
        const std::vector<FKUUID>& homeUserIDs, const std::optional<FKUUID>& serviceID,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) override {
        std::vector<std::string> users;
        for (const auto& u : homeUserIDs) users.push_back(u.UUIDString());
        ::getServiceConfigurationInfo(
            privateDatabase(), users, serviceID ? serviceID->UUIDString() : std::string(),
            [completion](std::optional<PVDConfigurationAnswer> answer, FKErrorPtr error) {
                if (!completion) return;
                if (!answer) {
                    completion(std::nullopt, error);
                    return;
                }
                // The answer becomes a dictionary keyed by user, each value wrapped for the
                // caller. As with the service list, no answer is reported as no value, which is
                // not the same as an empty dictionary.
                FKDictionary services;
                for (const auto& [user, service] : *answer) services[user] = FKValue(service);
                completion(std::move(services), error);
            });
    }
    void switchUserAccountInfo(const std::shared_ptr<const MediaService>& service,
                               const FKUUID& homeID, const FKUUID& homeUserID,
                               std::function<void(FKErrorPtr)> completion) override {
        ::switchUserAccountInfo(privateDatabase(), service, homeID.UUIDString(),
                                homeUserID.UUIDString(), std::move(completion));
    }
    // The scope is honoured here, so a renewal can also be written for a service held in the
    // shared database.
    void updateAuthRenewalForMediaService(int64_t scope,
                                          const std::shared_ptr<const MediaService>& service,
                                          const FKDictionary& userInfo,
                                          PVDBoolCompletion completion) override {
        ::updateAuthRenewalForMediaService(database(scope), service, userInfo,
                                           std::move(completion));
    }
};

// Guards the override below. Reading or replacing it must happen under this lock, since a test may
// set it while other threads ask for the layer.
std::mutex& layerMutex() {
    static FKNoDestroy<std::mutex> mu;
    return mu.get();
}

std::shared_ptr<PVDRecordLayer>& layerOverride() {
    static FKNoDestroy<std::shared_ptr<PVDRecordLayer>> layer;
    return layer.get();
}

}  // namespace

// The override wins whenever one is set. The inner block releases the lock before the process
// layer is built, so its construction does not run under the mutex. That layer is created on the
// first call that finds no override, and the language guarantees that this happens once even if
// several threads arrive together.
std::shared_ptr<PVDRecordLayer> PVDRecordLayer::shared() {
    {
        std::lock_guard<std::mutex> lock(layerMutex());
        if (layerOverride()) return layerOverride();
    }
    static const auto& process = FKMakeProcessShared<ProcessRecordLayer>();
    return process;
}

// Passing null brings the process layer back. Only later calls of shared() see the change: a
// PVDDataRefresh made earlier keeps the layer it was given, so a test has to set its layer before
// creating the run.
void PVDRecordLayerTesting::setShared(std::shared_ptr<PVDRecordLayer> layer) {
    std::lock_guard<std::mutex> lock(layerMutex());
    layerOverride() = std::move(layer);
}
