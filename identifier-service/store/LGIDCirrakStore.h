// The secret store of one cloud container: per namespace one reference record, whose random
// value stays until the namespace is reset, and a ring of span records whose values rotate with
// the scheme's spans. A secret is the reference value followed by the value of the span record of
// the span that contains the request's date. Records live in the local cache first; a syncing
// store hands them to its sync engine, so every device of the account derives the same secrets.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LGIDCirrakPromiseManager.h"
#include "LGIDSecretStore.h"
#include "cache/LGIDCirrakLocalDB.h"
#include "environment/LGBriefLock.h"
#include "model/LGIDSpan.h"
#include "sync/LGIDSyncEngine.h"

inline constexpr const char* IDSecretRecordType = "LG_IDSecret";
inline constexpr const char* IDSecretRecordZoneName = "LG_IDZone";
inline constexpr const char* IDSecretRecordNamespaceField = "namespace";
inline constexpr const char* IDSecretRecordKeyField = "secretKey";
inline constexpr const char* IDSecretRecordExpirationField = "expiration";
inline constexpr const char* IDSecretRecordValueField = "secretValue";

class LGIDCirrakStore : public LGIDSecretStore,
                        public LGIDSyncEngineDelegate,
                        public LGIDCirrakLocalDBDelegate,
                        public std::enable_shared_from_this<LGIDCirrakStore> {
  public:
    // Nothing, with the cache's error, when the container's local cache cannot be made.
    static std::shared_ptr<LGIDCirrakStore> initWithContainerIdentifer(
        const std::string& containerIdentifier, bool enableSync, FKErrorPtr* error);

    // LGIDSecretStore
    LGPromisePtr secretForScheme(const LGIDSchemePtr& scheme, const FKDictionary& options) override;
    LGPromisePtr resetSchemes(const std::vector<LGIDSchemePtr>& schemes,
                              const FKDictionary& options) override;
    LGPromisePtr syncForSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                const FKDictionary& options) override;
    void clearLocalData() override;
    bool respondsToMaintenance() const override { return true; }
    LGPromisePtr maintainSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                 const FKDictionary& options) override;
    std::string debugInfo() override;

    bool canSyncBetweenDevices() const { return canSyncBetweenDevices_; }
    const std::string& containerIdentifier() const { return containerIdentifier_; }
    const std::shared_ptr<LGIDSyncEngine>& syncEngine() const { return syncEngine_; }
    const std::shared_ptr<LGIDCirrakLocalDB>& localDB() const { return localDB_; }
    const dispatch_queue_t& accessQueue() const { return accessQueue_; }

    // Record names and keys.
    static CRRecordZoneID recordZoneID();
    static CRRecordID referenceRecordIDForScheme(const LGIDScheme& scheme,
                                                 const std::optional<uint64_t>& qxId);
    static CRRecordID spanRecordIDForScheme(const LGIDScheme& scheme,
                                            const CRRecordID& referenceRecordID,
                                            uint64_t serialNumber);
    static std::string spanRecordKeyWithReferenceRecord(uint64_t serialNumber);
    static std::optional<std::string> keyOfReferenceDate(const std::optional<FKDate>& date);
    static std::optional<FKDate> referenceDateOfRecord(const CRRecord& record);
    // Whether a record name has the form the store gives its records.
    static bool isStoreRecordName(const std::string& name);
    // The update rule: whether the record changed.
    static bool updateRecord(CRRecord& record, bool isSpanRecord, const LGIDScheme& scheme,
                             const std::optional<std::string>& expectedKey,
                             const std::optional<FKDate>& expiration, bool reset);

    // LGIDSyncEngineDelegate
    void accountDidChangeWithUserRecordID(const std::optional<CRRecordID>& userRecordID) override;
    void syncEngineDidStartWithError(const FKErrorPtr& error) override;
    CRRecordPtr recordWithID(const CRRecordID& recordID) override;
    void recordWasSaved(const CRRecordPtr& record) override;
    void recordWasFailedToSave(const CRRecordPtr& record) override;
    void recordWasFetched(const CRRecordPtr& record) override;
    void recordWasDeleted(const CRRecordID& recordID) override;
    // LGIDCirrakLocalDBDelegate
    void cirrakLocalDBDidChangeRecord(LGIDCirrakLocalDB& localDB,
                                      const CRRecordPtr& record) override;

    explicit LGIDCirrakStore(std::string containerIdentifier)
        : containerIdentifier_(std::move(containerIdentifier)) {}

  private:
    using UpdateBlock = std::function<bool(CRRecord&)>;

    CRRecordPtr recordWithID(const CRRecordID& recordID, int64_t qualityOfService,
                             const UpdateBlock& updateRecordMaybe, FKErrorPtr* error);
    LGPromisePtr promiseForRecordWithID(const CRRecordID& recordID, double timeout,
                                        int64_t qualityOfService, bool existingOnly,
                                        UpdateBlock updateRecordMaybe);
    LGPromisePtr referenceRecordForScheme(const LGIDSchemePtr& scheme,
                                          const std::optional<uint64_t>& qxId,
                                          const std::optional<FKDate>& date, bool reset,
                                          double timeout, bool existingOnly,
                                          int64_t qualityOfService);
    LGPromisePtr spanRecordForScheme(const LGIDSchemePtr& scheme, const LGIDSpan& span,
                                     double timeout, bool existingOnly, int64_t qualityOfService,
                                     const CRRecordPtr& referenceRecord);
    void generateFutureRecordsForScheme(const LGIDSchemePtr& scheme,
                                        const CRRecordPtr& referenceRecord);
    void _generateFutureRecordsForScheme(const LGIDSchemePtr& scheme,
                                         const CRRecordPtr& referenceRecord);
    void fetchChangesIfNeeded();
    void cacheFetchedRecord(const CRRecordPtr& record);
    void setAttribution(const FKDictionary& options);
    std::optional<std::string> currentSyncStatus();

    // Runs the work on the access queue, in place when the queue is idle.
    void onAccessQueue(dispatch_block_t work);
    // The same for a request's record work, whose promises are finished with
    // finishRequestPromise, off the access queue.
    void onAccessQueueForRequest(dispatch_block_t work);
    // Runs the work in place as the access queue's drain when the queue is idle once the
    // request steps before it are done (see requestTurn_); false, running nothing, when the
    // queue is busy with other work or is the caller's own.
    bool runInTurn(const dispatch_block_t& work);
    // Queues the work on the access queue.
    void handOff(dispatch_block_t work);
    static void finishRequestPromise(const LGPromisePtr& promise, FKValue result, FKErrorPtr error);
    // Request work of a syncing store waits (at most `timeout`) until the engine has reported
    // the cloud user or failed to start, so that the first user report, which empties the cache
    // when no user was stored yet, cannot take a record written meanwhile. Access queue only.
    void runRequestWork(double timeout, std::function<void()> work);
    void releaseHeldRequestWork();

    bool canSyncBetweenDevices_ = false;
    std::string containerIdentifier_;
    std::shared_ptr<LGIDSyncEngine> syncEngine_;
    std::shared_ptr<LGIDCirrakLocalDB> localDB_;
    dispatch_queue_t accessQueue_;
    // Requests' steps on the access queue are short: a request that finds another request's
    // step running waits its turn here (spinning a little first) and then runs in place, instead
    // of queueing behind it, which would hand its step and then the rest of the request to
    // other threads one after the other. Work queued by anything else still runs first.
    LGBriefLock requestTurn_;
    std::map<std::string, FKDate> generatedDates_;  // access queue only
    std::shared_ptr<LGIDCirrakPromiseManager> promiseManager_;

    bool userReported_ = false;  // access queue only
    uint64_t heldSequence_ = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> heldWork_;
};

// The record held in a promise result or a dictionary value.
CRRecordPtr LGRecordOfValue(const FKValue& value);
