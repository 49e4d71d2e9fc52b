/*
 * Keeps the records of one private cloud zone in step with a delegate that owns the local copies.
 * A start looks up the cloud user, the account and the zone in turn, and ends in Started or
 * Stopped; both the user and the outcome are reported to the delegate on the engine's queue. Saves
 * are gathered by ID for a second and read from the delegate as the batch is built, while fetched
 * and deleted records flow back to it on the queue. Most requests made before Started merely start
 * the engine and are not remembered. Pending record IDs decide how long a keep-alive transaction
 * is held.
 */
#include "LGIDSyncEngine.h"

#include <atomic>

#include "cirrak/CRDatabase.h"
#include "cirrak/CRError.h"
#include "cirrak/CRRecordZone.h"
#include "cirrak/operations/CRFetchRecordZoneChangesOperation.h"
#include "cirrak/operations/CRFetchRecordsOperation.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"
#include "environment/LGConstants.h"
#include "environment/LGError.h"
#include "environment/LGFrameworkEnvironment.h"
#include "environment/LGLog.h"

namespace {
// In seconds. Atomic because the setter may run while another thread reads the value in
// _beginTransaction, without a common lock.
std::atomic<double> gTransactionTimeout{60.0};
constexpr const char* kTransactionName = "com.korvane.Tallyid.SyncEngineQueue";

// dispatch_time takes a signed offset, so a count of nanoseconds at or above INT64_MAX would turn
// negative in the cast; such times become DISPATCH_TIME_FOREVER instead. 60 seconds is
// 60,000,000,000 ns and passes through unchanged.
dispatch_time_t after(double seconds) {
    uint64_t ns = LGSaturatingNanoseconds(seconds);
    return ns >= uint64_t(INT64_MAX) ? DISPATCH_TIME_FOREVER
                                     : dispatch_time(DISPATCH_TIME_NOW, int64_t(ns));
}
}  // namespace

double LGIDSyncEngine::transactionTimeout() {
    return gTransactionTimeout.load();
}

// Takes effect at the next _beginTransaction; timers already set keep the time-out they were made
// with.
void LGIDSyncEngine::setTransactionTimeout(double seconds) {
    gTransactionTimeout = seconds;
}

// The engine returned here is set up but not started: start(), or the first request that needs
// Started, does that.
std::shared_ptr<LGIDSyncEngine> LGIDSyncEngine::initWithContainerIdentifier(
    const std::string& containerIdentifier, const CRRecordZoneID& zoneID, dispatch_queue_t queue,
    std::weak_ptr<LGIDSyncEngineDelegate> delegate) {
    auto engine = std::make_shared<LGIDSyncEngine>(std::move(queue), std::move(delegate), zoneID);
    // Has to follow make_shared and cannot move into the constructor: weak_from_this is empty
    // until a shared_ptr owns the engine, and the account observer would then never reach it.
    engine->setupContainerWithIdentifier(containerIdentifier);
    return engine;
}

LGIDSyncEngine::~LGIDSyncEngine() {
    if (accountObserver_) FKNotificationCenter::defaultCenter()->removeObserver(accountObserver_);
}

void LGIDSyncEngine::setupContainerWithIdentifier(const std::string& containerIdentifier) {
    std::weak_ptr<LGIDSyncEngine> weak = weak_from_this();
    accountObserver_ = FKNotificationCenter::defaultCenter()->addObserverForName(
        CRAccountChangedNotification, [weak](const FKNotification&) {
            // The notification centre keeps this block, so it holds the engine weakly. A strong
            // reference would keep the engine alive, and the destructor that removes the observer
            // would not run.
            if (auto self = weak.lock()) self->accountDidChange();
        });
    const bool sandbox = LGFrameworkEnvironment::sharedEnvironment()->useCirrakSandbox();
    container_ = CRContainer::initWithContainerID(
        CRContainerID(containerIdentifier,
                      sandbox ? CRContainerEnvironmentSandbox : CRContainerEnvironmentProduction));
    if (container_->containerID().environment() == CRContainerEnvironmentSandbox)
        os_log_debug(LGLedgraOSLog(),
                     "Ledgra: Tallyid is using Skelra container in the sandbox environment");
}

std::string LGIDSyncEngine::applicationBundleIdentifierOverrideForNetworkAttribution() const {
    // The attribution has its own mutex, so reading or setting it does not wait for an engine step
    // that holds mutex_, such as addRecordIDsToSave while it asks the delegate for records.
    std::lock_guard<std::mutex> lock(attributionMutex_);
    return attribution_;
}

void LGIDSyncEngine::setApplicationBundleIdentifierOverrideForNetworkAttribution(
    const std::string& identifier) {
    std::lock_guard<std::mutex> lock(attributionMutex_);
    attribution_ = identifier;
}

int64_t LGIDSyncEngine::state() const {
    // A snapshot: another thread may change the state as soon as the lock is released.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return state_;
}

// Built anew for each operation, so a changed attribution reaches the operations made after the
// change.
CROperationConfigurationPtr LGIDSyncEngine::configuration(int64_t qualityOfService) const {
    auto c = std::make_shared<CROperationConfiguration>();
    c->setQualityOfService(qualityOfService);
    c->setApplicationBundleIdentifierOverrideForNetworkAttribution(
        applicationBundleIdentifierOverrideForNetworkAttribution());
    return c;
}

// The block captures the weak delegate and the call but not the engine, so a report already queued
// still arrives after the engine is gone, and is dropped if the delegate is gone.
void LGIDSyncEngine::onQueue(std::function<void(LGIDSyncEngineDelegate&)> call) {
    std::weak_ptr<LGIDSyncEngineDelegate> delegate = delegate_;
    dispatch_async(queue_, [delegate, call] {
        if (auto d = delegate.lock()) call(*d);
    });
}

void LGIDSyncEngine::accountDidChange() {
    // Held over both steps below, so no other thread can start the engine between the stop and the
    // restart. The mutex is recursive because setState and startEngine lock it again.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (state_ != Started) return;
    os_log_debug(LGLedgraOSLog(), "Ledgra: Restarting ID sync engine because account has changed");
    // startEngine returns unless the state is Stopped. Stopping also discards the IDs queued under
    // the previous account, so they are not saved to the new one.
    setState(Stopped);
    startEngine();
}

void LGIDSyncEngine::setState(int64_t state) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    state_ = state;
    // Stopping forgets all queued and pending IDs and lets go of the transaction. Operations under
    // way are not cancelled, and a commit already scheduled still fires; it returns if it finds
    // the queue empty.
    if (state == Stopped) {
        pendingRecordIDs_.clear();
        queuedRecordIDs_.clear();
        _endTransaction();
    }
}

void LGIDSyncEngine::start() {
    startEngine();
}

void LGIDSyncEngine::startEngine() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Moving from Stopped to Starting under the lock admits one start at a time; calls made
        // while Starting or Started do nothing.
        if (state_ != Stopped) return;
        state_ = Starting;
    }
    std::weak_ptr<LGIDSyncEngine> weak = weak_from_this();
    container_->fetchUserRecordIDWithCompletionHandler(
        [weak](std::shared_ptr<CRRecordID> userRecordID, FKErrorPtr error) {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                // A missing login is reported as "no user" before the failed start, so the
                // delegate can tell it from other errors, for which it hears of the failed start
                // alone.
                if (CRErrorIsCode(error, CRErrorNotAuthenticated))
                    self->handleUserRecordID(std::nullopt);
                self->handleEngineStartedWithError(error);
                return;
            }
            // The user is reported before the account and zone are checked, so the delegate hears
            // of the user ahead of the start's outcome.
            self->handleUserRecordID(userRecordID ? std::optional<CRRecordID>(*userRecordID)
                                                  : std::nullopt);
            self->checkAccountAndZone();
        });
}

// Runs the remaining checks one after the other: the account is available, it supports device to
// device encryption, and the zone exists. The first that fails ends the start with its error.
void LGIDSyncEngine::checkAccountAndZone() {
    std::weak_ptr<LGIDSyncEngine> weak = weak_from_this();
    container_->accountInfoWithCompletionHandler([weak](CRAccountInfoPtr info, FKErrorPtr error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) return self->handleEngineStartedWithError(error);
        // Missing account info counts as not available and appears in the message as status 0.
        if (!info || info->accountStatus() != CRAccountStatusAvailable)
            return self->handleEngineStartedWithError(
                LGError(LGErrorAccountNotAvailable,
                        LGFormat("Skelra account is not available. Account status: %ld",
                                 long(info ? info->accountStatus() : 0))));
        if (!info->supportsDeviceToDeviceEncryption())
            return self->handleEngineStartedWithError(
                LGError(LGErrorNoDeviceToDeviceEncryption,
                        LGFormat("Skelra account for container %@ doesn't support device to device "
                                 "encryption",
                                 self->container_->containerIdentifier())));
        auto database = self->container_->privateCloudDatabase();
        database->fetchRecordZoneWithID(
            self->zoneID_, [weak, database](CRRecordZonePtr, FKErrorPtr zoneError) {
                auto self = weak.lock();
                if (!self) return;
                // A zone that does not exist yet is no failure: it is created, and the result of
                // that save decides the start. An existing zone falls through with a null error,
                // which means Started.
                if (CRErrorIsCode(zoneError, CRErrorZoneNotFound)) {
                    os_log_debug(LGLedgraOSLog(), "Ledgra: Creating new zone with ID %@",
                                 self->zoneID_.zoneName());
                    database->saveRecordZone(CRRecordZone::initWithZoneID(self->zoneID_),
                                             [weak](CRRecordZonePtr, FKErrorPtr saveError) {
                                                 if (auto self = weak.lock())
                                                     self->handleEngineStartedWithError(saveError);
                                             });
                    return;
                }
                self->handleEngineStartedWithError(zoneError);
            });
    });
}

void LGIDSyncEngine::handleUserRecordID(const std::optional<CRRecordID>& userRecordID) {
    onQueue([userRecordID](LGIDSyncEngineDelegate& d) {
        d.accountDidChangeWithUserRecordID(userRecordID);
    });
}

void LGIDSyncEngine::handleEngineStartedWithError(const FKErrorPtr& error) {
    // The state changes before the delegate is told, so a delegate that answers the report by
    // asking for saves or fetches finds the engine Started.
    setState(error ? Stopped : Started);
    onQueue([error](LGIDSyncEngineDelegate& d) { d.syncEngineDidStartWithError(error); });
}

// ---- Saving ----

void LGIDSyncEngine::saveRecordsWithIDs(const std::vector<CRRecordID>& recordIDs,
                                        int64_t qualityOfService) {
    if (recordIDs.empty()) return;
    bool startNeeded = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // The batch takes the highest quality of service asked for. It is noted even when the
        // engine is not started, and so carries over to the next commit.
        if (qualityOfService > qualityOfService_) qualityOfService_ = qualityOfService;
        if (state_ == Started) {
            // Only the ID that finds the queue empty schedules a commit; later ones join it, and
            // duplicates collapse in the set. IDs added at 0, 0.3 and 0.9 seconds leave together
            // at about 1 second, and one added at 1.2 seconds opens a new batch.
            const bool wasEmpty = queuedRecordIDs_.empty();
            queuedRecordIDs_.insert(recordIDs.begin(), recordIDs.end());
            if (wasEmpty && !queuedRecordIDs_.empty()) {
                std::weak_ptr<LGIDSyncEngine> weak = weak_from_this();
                dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(NSEC_PER_SEC)), queue_,
                               [weak] {
                                   if (auto self = weak.lock()) self->commit();
                               });
            }
        } else {
            // The IDs are not kept: the delegate has to hand them over again once it hears that
            // the engine has started. The flag lets startEngine run after the lock is released.
            startNeeded = true;
        }
    }
    if (startNeeded) startEngine();
}

void LGIDSyncEngine::commit() {
    std::vector<CRRecordID> ids;
    int64_t qos;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        ids.assign(queuedRecordIDs_.begin(), queuedRecordIDs_.end());
        // Emptied under the same lock that copied it, so an ID added from now on finds an empty
        // queue and schedules its own commit.
        queuedRecordIDs_.clear();
        qos = qualityOfService_;
        // Back to the lowest level used here, so one urgent batch does not raise the ones after
        // it.
        qualityOfService_ = LGQualityOfServiceUtility;
    }
    if (ids.empty()) return;
    os_log_debug(LGLedgraOSLog(), "Ledgra: Started saving %ld records with qos %ld",
                 long(ids.size()), long(qos));
    addRecordIDsToSave(ids, {}, qos);
}

void LGIDSyncEngine::deleteRecordsWithIDs(const std::vector<CRRecordID>& recordIDs) {
    // Deletions skip the one-second gathering and are sent at once if the engine is started.
    addRecordIDsToSave({}, recordIDs, LGQualityOfServiceDefault);
}

void LGIDSyncEngine::addRecordIDsToSave(const std::vector<CRRecordID>& save,
                                        const std::vector<CRRecordID>& remove,
                                        int64_t qualityOfService) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (state_ != Started) {
        lock.unlock();
        startEngine();
        return;
    }
    std::vector<CRRecordPtr> records;
    // Records are read now rather than when the save was asked for, so one changed several times
    // within the second goes out once, in its latest form. An ID the delegate has no record for is
    // skipped. The delegate is called in place with mutex_ held, so its recordWithID must not wait
    // for another thread that needs the engine.
    if (auto delegate = delegate_.lock()) {
        for (const auto& id : save) {
            if (auto record = delegate->recordWithID(id)) {
                addPendingRecordID(id);
                records.push_back(record);
            }
        }
    }
    if (records.empty() && remove.empty()) return;
    auto operation = std::make_shared<CRModifyRecordsOperation>(records, remove);
    operation->setQualityOfService(qualityOfService);
    operation->setConfiguration(configuration(qualityOfService));
    // The server refuses a record that has changed there since this copy was read, instead of
    // overwriting it; handleSavedRecord then adopts the server's version.
    operation->setSavePolicy(CRRecordSaveIfServerRecordUnchanged);
    // Each record succeeds or fails by itself, so one conflict does not hold back the rest of the
    // batch.
    operation->setAtomic(false);
    std::weak_ptr<LGIDSyncEngine> weak = weak_from_this();
    operation->setPerRecordCompletionBlock([weak](CRRecordPtr record, FKErrorPtr error) {
        if (auto self = weak.lock()) self->handleSavedRecord(std::move(record), std::move(error));
    });
    // The IDs marked pending above, released together when the whole operation ends, whether or
    // not it failed.
    std::vector<CRRecordID> handed;
    for (const auto& r : records) handed.push_back(r->recordID());
    operation->setModifyRecordsCompletionBlock([weak, handed](const std::vector<CRRecordPtr>&,
                                                              const std::vector<CRRecordID>&,
                                                              FKErrorPtr) {
        if (auto self = weak.lock())
            for (const auto& id : handed) self->removePendingRecordID(id);
    });
    auto database = container_->privateCloudDatabase();
    lock.unlock();
    database->addOperation(operation);
}

// On a conflict the server wins: its record takes the place of the local one and is reported as
// saved, so the delegate stores the version other devices see. A conflict error that carries no
// server record stays a failure.
void LGIDSyncEngine::handleSavedRecord(CRRecordPtr record, FKErrorPtr error) {
    if (CRErrorIsCode(error, CRErrorServerRecordChanged)) {
        auto it = error->userInfo().find(CRRecordChangedErrorServerRecordKey);
        auto server = it == error->userInfo().end() ? nullptr : it->second.asObject<CRRecord>();
        if (server) {
            os_log_debug(LGLedgraOSLog(),
                         "Ledgra: Server has a newer version of record with ID %@, use server "
                         "record instead",
                         record ? record->recordID().recordName() : std::string());
            // The record in the error's user info is const and shared, so the delegate is given a
            // copy of its own that it may change.
            record = std::const_pointer_cast<CRRecord>(server)->copy();
            error = nullptr;
        }
    } else if (CRErrorIsCode(error, CRErrorUnknownItem) && record) {
        if (auto d = delegate_.lock()) d->recordWasDeleted(record->recordID());
    }
    if (!record) return;
    onQueue([record, error](LGIDSyncEngineDelegate& d) {
        if (!error) {
            d.recordWasSaved(record);
        } else {
            os_log_error(LGLedgraOSLog(), "Ledgra: Failed to save record with ID %@ error %@",
                         record->recordID().recordName(), error);
            d.recordWasFailedToSave(record);
        }
    });
}

// ---- Fetching ----

LGPromisePtr LGIDSyncEngine::fetchRecordWithIDs(const std::vector<CRRecordID>& recordIDs) {
    // Unlike the other fetch methods this neither looks at the engine's state nor calls the
    // delegate; the outcome goes to the promise alone. Any error finishes the promise with that
    // error, even if some records came back.
    auto promise = LGPromise::init();
    os_log_debug(LGLedgraOSLog(), "Ledgra: Started fetching record with IDs");
    auto operation = std::make_shared<CRFetchRecordsOperation>(recordIDs);
    operation->setConfiguration(configuration(-1));
    operation->setFetchRecordsCompletionBlock(
        [promise](const std::map<CRRecordID, CRRecordPtr>& records, FKErrorPtr error) {
            if (error) {
                os_log_error(LGLedgraOSLog(), "Ledgra: Failed to fetch records with ID. error %@",
                             error);
                promise->finishWithError(error);
                return;
            }
            // Keyed by record name. A record that was not returned has no entry, so callers must
            // expect fewer entries than IDs.
            FKDictionary map;
            for (const auto& [id, record] : records)
                if (record) map[id.recordName()] = FKValue(FKObjectPtr(record));
            promise->finishWithResult(FKValue(std::move(map)));
        });
    container_->privateCloudDatabase()->addOperation(operation);
    return promise;
}

void LGIDSyncEngine::fetchRecordWithID(const CRRecordID& recordID) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (state_ != Started) {
        lock.unlock();
        startEngine();
        return;
    }
    os_log_debug(LGLedgraOSLog(), "Ledgra: Started fetching record with ID %@",
                 recordID.recordName());
    // Marked before the operation is added, so the transaction is in place before the completion
    // block can remove the ID.
    addPendingRecordID(recordID);
    auto operation = std::make_shared<CRFetchRecordsOperation>(std::vector<CRRecordID>{recordID});
    operation->setConfiguration(configuration(-1));
    std::weak_ptr<LGIDSyncEngine> weak = weak_from_this();
    operation->setFetchRecordsCompletionBlock(
        [weak, recordID](const std::map<CRRecordID, CRRecordPtr>& records, FKErrorPtr error) {
            auto self = weak.lock();
            if (!self) return;
            std::vector<CRRecordPtr> found;
            for (const auto& [id, record] : records)
                if (record) found.push_back(record);
            // The records are queued for the delegate before the ID is released, since releasing
            // the last pending ID ends the transaction.
            self->handleFetchedRecords(found, error);
            self->removePendingRecordID(recordID);
        });
    auto database = container_->privateCloudDatabase();
    lock.unlock();
    database->addOperation(operation);
}

void LGIDSyncEngine::fetchAllRecords() {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (state_ != Started) {
        lock.unlock();
        startEngine();
        return;
    }
    os_log_debug(LGLedgraOSLog(), "Ledgra: Started fetching all record changes");
    // The configuration is left at its defaults and the change token passed at the end is not
    // kept, so a later call does not continue from where this one stopped.
    auto operation = std::make_shared<CRFetchRecordZoneChangesOperation>(
        std::vector<CRRecordZoneID>{zoneID_},
        std::map<CRRecordZoneID, CRFetchRecordZoneChangesConfigurationPtr>{
            {zoneID_, std::make_shared<CRFetchRecordZoneChangesConfiguration>()}});
    operation->setConfiguration(configuration(-1));
    std::weak_ptr<LGIDSyncEngine> weak = weak_from_this();
    operation->setRecordWasChangedBlock(
        [weak](const CRRecordID&, CRRecordPtr record, FKErrorPtr error) {
            if (auto self = weak.lock())
                self->handleFetchedRecords(
                    record ? std::vector<CRRecordPtr>{record} : std::vector<CRRecordPtr>{}, error);
        });
    operation->setRecordWithIDWasDeletedBlock([weak](const CRRecordID& id, const std::string&) {
        if (auto self = weak.lock()) self->handleDeletedRecordID(id, nullptr);
    });
    operation->setRecordZoneFetchCompletionBlock(
        [weak](const CRRecordZoneID&, CRServerChangeTokenPtr, const FKData&, bool, FKErrorPtr) {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard<std::recursive_mutex> lock(self->mutex_);
            // This fetch registers no pending IDs, so it may end the transaction only when no save
            // or single fetch still relies on it.
            if (self->pendingRecordIDs_.empty()) self->_endTransaction();
        });
    _beginTransaction();
    auto database = container_->privateCloudDatabase();
    lock.unlock();
    database->addOperation(operation);
}

void LGIDSyncEngine::handleFetchedRecords(const std::vector<CRRecordPtr>& records,
                                          const FKErrorPtr& error) {
    // An error discards whatever records came with it; it is logged and the delegate is not told.
    if (error) {
        os_log_error(LGLedgraOSLog(), "Ledgra: Failed to fetch records with error %@", error);
        return;
    }
    // One block per record, so other work on the queue can run between them.
    for (const auto& record : records)
        onQueue([record](LGIDSyncEngineDelegate& d) { d.recordWasFetched(record); });
}

void LGIDSyncEngine::handleDeletedRecordID(const CRRecordID& recordID, const FKErrorPtr& error) {
    if (error) {
        os_log_error(LGLedgraOSLog(), "Ledgra: Failed to delete record with ID %@ error %@",
                     recordID.recordName(), error);
        return;
    }
    onQueue([recordID](LGIDSyncEngineDelegate& d) { d.recordWasDeleted(recordID); });
}

// ---- Keep-alive transaction ----

void LGIDSyncEngine::addPendingRecordID(const CRRecordID& recordID) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pendingRecordIDs_.insert(recordID);
    _beginTransaction();
}

void LGIDSyncEngine::removePendingRecordID(const CRRecordID& recordID) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The ID may be gone already, as stopping the engine clears the set while operations are still
    // running; erasing it again does nothing.
    pendingRecordIDs_.erase(recordID);
    if (pendingRecordIDs_.empty()) _endTransaction();
}

// Call with mutex_ held. The engine refers to the hold weakly and the timer blocks own it, so it
// lives until the last timer fires, even if a pending ID is never removed. With a time-out of 60
// seconds, calls at 0 and 40 seconds keep it until 100.
void LGIDSyncEngine::_beginTransaction() {
    auto hold = transactions_.lock();
    if (!hold) {
        hold = std::make_shared<TransactionHold>();
        transactions_ = hold;
    }
    // Keeps the list at one transaction at most. A hold emptied by _endTransaction can still be
    // alive through its timers, and is then filled again here.
    if (hold->transactions.empty())
        hold->transactions.push_back(os_transaction_create(kTransactionName));
    // The hold of the list ends at most one time-out after this renewal.
    dispatch_after(after(transactionTimeout()), dispatch_get_main_queue(), [hold] {});
}

// Call with mutex_ held. Clearing the list releases the transaction at once instead of at the
// time-out; the timers left over keep just an empty hold.
void LGIDSyncEngine::_endTransaction() {
    if (auto hold = transactions_.lock()) hold->transactions.clear();
}
