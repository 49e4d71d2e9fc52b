// Ties one syncing secret store to one record zone of the signed-in user's private cloud
// database: checks the account, makes sure the zone exists, saves changed records in batches
// collected for one second, fetches records, and holds a keep-alive transaction while records
// are on their way.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cirrak/CRContainer.h"
#include "cirrak/CRRecord.h"
#include "fundra/FKNotificationCenter.h"
#include "promise/LGPromise.h"
#include "system/Dispatch.h"
#include "system/Transaction.h"

// Callers hand the engine record ids, not records: a save takes only ids, and the delegate's
// recordWithID is what turns an id into the record to send. Outcomes come back through the other
// delegate methods, except for fetchRecordWithIDs, which answers through its promise. The engine
// refers to its delegate weakly, so whoever creates the pair must keep the delegate alive for as
// long as results are wanted.
class LGIDSyncEngineDelegate {
  public:
    virtual ~LGIDSyncEngineDelegate() = default;
    virtual void accountDidChangeWithUserRecordID(
        const std::optional<CRRecordID>& userRecordID) = 0;
    virtual void syncEngineDidStartWithError(const FKErrorPtr& error) = 0;
    virtual CRRecordPtr recordWithID(const CRRecordID& recordID) = 0;
    virtual void recordWasSaved(const CRRecordPtr& record) = 0;
    virtual void recordWasFailedToSave(const CRRecordPtr& record) = 0;
    virtual void recordWasFetched(const CRRecordPtr& record) = 0;
    virtual void recordWasDeleted(const CRRecordID& recordID) = 0;
};

// Quality-of-service values of the platform.
enum : int64_t {
    LGQualityOfServiceUserInitiated = 25,
    LGQualityOfServiceUtility = 17,
    // This marks an unspecified class, not a rank, so a plain numeric comparison would place it
    // below Utility: -1 < 17 < 25.
    LGQualityOfServiceDefault = -1,
};

class LGIDSyncEngine : public std::enable_shared_from_this<LGIDSyncEngine> {
  public:
    enum State : int64_t { Stopped = 0, Starting = 1, Started = 2 };

    // Create engines here and keep the shared pointer: the class derives from
    // enable_shared_from_this, which works only for objects owned by a shared_ptr.
    static std::shared_ptr<LGIDSyncEngine> initWithContainerIdentifier(
        const std::string& containerIdentifier, const CRRecordZoneID& zoneID,
        dispatch_queue_t queue, std::weak_ptr<LGIDSyncEngineDelegate> delegate);
    ~LGIDSyncEngine();

    void start();
    void saveRecordsWithIDs(const std::vector<CRRecordID>& recordIDs, int64_t qualityOfService);
    void deleteRecordsWithIDs(const std::vector<CRRecordID>& recordIDs);
    // A promise of a dictionary from record name to record (the records are not reported to
    // the delegate).
    LGPromisePtr fetchRecordWithIDs(const std::vector<CRRecordID>& recordIDs);
    void fetchRecordWithID(const CRRecordID& recordID);
    void fetchAllRecords();

    // In seconds and static, so one value serves all engines in the process.
    static double transactionTimeout();
    static void setTransactionTimeout(double seconds);

    std::string applicationBundleIdentifierOverrideForNetworkAttribution() const;
    void setApplicationBundleIdentifierOverrideForNetworkAttribution(const std::string& identifier);

    int64_t state() const;
    const CRContainerPtr& container() const { return container_; }

    // Leaves container_ and accountObserver_ empty. An object built directly through this
    // constructor has no container until setupContainerWithIdentifier has run.
    LGIDSyncEngine(dispatch_queue_t queue, std::weak_ptr<LGIDSyncEngineDelegate> delegate,
                   CRRecordZoneID zoneID)
        : delegate_(std::move(delegate)), queue_(std::move(queue)), zoneID_(std::move(zoneID)) {}

  private:
    struct TransactionHold {
        std::vector<os_transaction_t> transactions;
    };

    void setupContainerWithIdentifier(const std::string& containerIdentifier);
    void accountDidChange();
    void setState(int64_t state);
    void startEngine();
    void commit();
    void addRecordIDsToSave(const std::vector<CRRecordID>& save,
                            const std::vector<CRRecordID>& remove, int64_t qualityOfService);
    void addPendingRecordID(const CRRecordID& recordID);
    void removePendingRecordID(const CRRecordID& recordID);
    void _beginTransaction();
    void _endTransaction();
    void handleUserRecordID(const std::optional<CRRecordID>& userRecordID);
    void handleEngineStartedWithError(const FKErrorPtr& error);
    void handleSavedRecord(CRRecordPtr record, FKErrorPtr error);
    void handleFetchedRecords(const std::vector<CRRecordPtr>& records, const FKErrorPtr& error);
    void handleDeletedRecordID(const CRRecordID& recordID, const FKErrorPtr& error);
    void checkAccountAndZone();
    CROperationConfigurationPtr configuration(int64_t qualityOfService) const;
    // The call takes the delegate by reference, so it needs one that is still alive when it runs.
    void onQueue(std::function<void(LGIDSyncEngineDelegate&)> call);

    // Recursive, so a method that holds it may call another that locks it again on the same
    // thread; mutable, so const methods can lock it too.
    mutable std::recursive_mutex mutex_;
    int64_t state_ = Stopped;
    std::weak_ptr<LGIDSyncEngineDelegate> delegate_;
    mutable std::mutex attributionMutex_;
    std::string attribution_;
    dispatch_queue_t queue_;
    CRContainerPtr container_;
    CRRecordZoneID zoneID_;
    int64_t qualityOfService_ = LGQualityOfServiceUtility;
    // A set, so an id queued twice before a commit is held once.
    std::set<CRRecordID> queuedRecordIDs_;
    std::set<CRRecordID> pendingRecordIDs_;
    // Weak, so this member alone keeps no hold alive: the transactions go when the last strong
    // owner elsewhere lets go.
    std::weak_ptr<TransactionHold> transactions_;
    FKNotificationObserverPtr accountObserver_;
};
