/*
 * Builds secrets from records in a local database and, where sync is allowed, exchanges those
 * records with the cloud. A request reads or creates a reference record, derives a time span from
 * it if the scheme has a lifespan, and joins the secret values of the reference and span records.
 * Requests change records on the access queue, which also guards the held work and the dates of
 * generated spans. A finished upload or fetch comes back through the engine callbacks, is written
 * locally with the synchronized mark, and the database's change callback then finishes the waiting
 * requests.
 */
#include "LGIDCirrakStore.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "cache/CRRecord+SyncState.h"
#include "cirrak/CRConstants.h"
#include "environment/LGConstants.h"
#include "environment/LGError.h"
#include "environment/LGFrameworkEnvironment.h"
#include "environment/LGInterprocessChangeNotifier.h"
#include "environment/LGLog.h"
#include "model/FKString+SHA1Base62.h"
#include "model/LGIDCommon.h"
#include "model/LGIDSecret.h"

namespace {

FKValue valueOf(const CRRecordPtr& record) {
    return FKValue(FKObjectPtr(record));
}

std::optional<std::string> stringField(const CRRecord& record, const char* key) {
    FKValue v = record.objectForKey(key);
    if (const std::string* s = v.asString()) return *s;
    return std::nullopt;
}

dispatch_time_t after(double seconds) {
    uint64_t ns = LGSaturatingNanoseconds(seconds);
    // dispatch_time takes a signed delta, so a wait of INT64_MAX nanoseconds or more (about 292
    // years) becomes forever instead of turning negative.
    return ns >= uint64_t(INT64_MAX) ? DISPATCH_TIME_FOREVER
                                     : dispatch_time(DISPATCH_TIME_NOW, int64_t(ns));
}

// Whole seconds, truncated toward zero and saturated to the signed range (NaN gives 0).
long long saturatingSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    // As a double this limit is exactly 2^63, one more than INT64_MAX. Casting a value outside the
    // signed range is undefined, so both ends are dealt with before the cast.
    if (seconds >= 9223372036854775807.0) return INT64_MAX;
    if (seconds <= -9223372036854775808.0) return INT64_MIN;
    return (long long)seconds;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    // The test subtracts rather than adds, so it cannot overflow itself: UINT64_MAX - 1 plus 3
    // gives UINT64_MAX instead of wrapping to 1.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

struct RequestOptions {
    FKDate date;
    std::optional<uint64_t> qxId;
    bool reset = false;
    double timeout = 0;
    bool existingOnly = false;
};

std::optional<uint64_t> qxIdOf(const FKDictionary& options) {
    auto it = options.find(LGIDOptionQXID);
    // An option that is absent or not a number counts as no identifier, and the reference record's
    // name is then made from the namespace alone.
    if (it == options.end() || !it->second.isNumber()) return std::nullopt;
    return it->second.unsignedIntegerValue();
}

bool boolOption(const FKDictionary& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->second.boolValue();
}

// A missing or wrongly typed date or wait time falls back to its default. An explicit wait of 0 is
// kept, and switches off both the hold in runRequestWork and the wait for the cloud.
RequestOptions readOptions(const FKDictionary& options) {
    RequestOptions r;
    auto date = options.find(LGIDOptionDate);
    r.date = date != options.end() && date->second.isDate()
                 ? *date->second.asDate()
                 : LGFrameworkEnvironment::sharedEnvironment()->date();
    r.qxId = qxIdOf(options);
    r.reset = boolOption(options, LGIDOptionReset);
    auto wait = options.find(LGIDOptionSyncWaitTime);
    r.timeout = wait != options.end() && wait->second.isNumber()
                    ? wait->second.doubleValue()
                    : LGIDSyncEngine::transactionTimeout();
    r.existingOnly = boolOption(options, LGIDOptionExistingOnly);
    return r;
}

}  // namespace

CRRecordPtr LGRecordOfValue(const FKValue& value) {
    auto r = value.asObject<CRRecord>();
    // The cast shares ownership with the value's object and gives callers such as
    // cacheFetchedRecord a record they can mark. A value that holds no record gives null, which
    // callers must test.
    return r ? std::const_pointer_cast<CRRecord>(r) : nullptr;
}

// ---- Construction ----

std::shared_ptr<LGIDCirrakStore> LGIDCirrakStore::initWithContainerIdentifer(
    const std::string& containerIdentifier, bool enableSync, FKErrorPtr* error) {
    auto store = std::make_shared<LGIDCirrakStore>(containerIdentifier);
    if (enableSync) {
        FKValue allowed = LGFrameworkEnvironment::sharedEnvironment()->valueForEntitlement(
            kLGContainerIdentifiersEntitlement);
        bool listed = false;
        // An entitlement that is not a list counts as not listing the container. The store is then
        // still built, but works with local records only.
        if (const FKArray* list = allowed.asArray())
            listed =
                std::find(list->begin(), list->end(), FKValue(containerIdentifier)) != list->end();
        if (!listed)
            os_log_error(LGLedgraOSLog(),
                         "Ledgra: The application is missing container %@ in %@ entitlement.",
                         containerIdentifier, std::string(kLGContainerIdentifiersEntitlement));
        store->canSyncBetweenDevices_ = listed;
    }
    store->accessQueue_ =
        dispatch_queue_create((containerIdentifier + ".accessqueue").c_str(), nullptr);
    store->localDB_ = LGIDCirrakLocalDB::initWithContainerIdentifier(
        containerIdentifier, IDSecretRecordType, recordZoneID(), error);
    // Without a database there is no store. Leaving here also means that no engine has been
    // created or started yet.
    if (!store->localDB_) return nullptr;
    store->localDB_->setDelegate(store);
    store->promiseManager_ = LGIDCirrakPromiseManager::initWithCallbackQueue(store->accessQueue_);
    if (store->canSyncBetweenDevices_) {
        store->syncEngine_ = LGIDSyncEngine::initWithContainerIdentifier(
            containerIdentifier, recordZoneID(), store->accessQueue_, store);
        // The engine starts last because its callbacks use the local database and the promise
        // manager, so both must exist by then.
        store->syncEngine_->start();
    }
    return store;
}

// ---- Names and keys ----

CRRecordZoneID LGIDCirrakStore::recordZoneID() {
    return CRRecordZoneID(IDSecretRecordZoneName, CRCurrentUserDefaultName);
}

// The name is a digest of the namespace string, so the same scheme and identifier lead to the same
// record wherever they are computed. The identifier takes part only for LGIDTypeUser: namespace
// "ns" with identifier 255 hashes "ns_ff", while other types hash "ns" and ignore it.
CRRecordID LGIDCirrakStore::referenceRecordIDForScheme(const LGIDScheme& scheme,
                                                       const std::optional<uint64_t>& qxId) {
    std::string n = scheme.namespaceString();
    if (scheme.idType == LGIDTypeUser && qxId) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%" PRIx64, *qxId);
        n += suffix;
    }
    return CRRecordID("LG_ID" + lg_SHA1Base62String(n), recordZoneID());
}

CRRecordID LGIDCirrakStore::spanRecordIDForScheme(const LGIDScheme& scheme,
                                                  const CRRecordID& referenceRecordID,
                                                  uint64_t serialNumber) {
    char suffix[32];
    // Serial numbers share a ring of record names. With a pool of 10, serials 13 and 23 both get
    // the suffix "_03", and the key field tells which of them the record holds now. The pool size
    // must be at least 1, as it is the divisor.
    std::snprintf(suffix, sizeof suffix, "_%02" PRIx64, serialNumber % scheme.storagePoolSize());
    return CRRecordID(referenceRecordID.recordName() + suffix, recordZoneID());
}

// The full serial number, not reduced to the pool, in lower-case hexadecimal: 26 gives "1a".
// Comparing it with the stored key shows whether a slot of the ring still belongs to an older
// span.
std::string LGIDCirrakStore::spanRecordKeyWithReferenceRecord(uint64_t serialNumber) {
    char key[32];
    std::snprintf(key, sizeof key, "%" PRIx64, serialNumber);
    return key;
}

std::optional<std::string> LGIDCirrakStore::keyOfReferenceDate(const std::optional<FKDate>& date) {
    if (!date) return std::nullopt;
    // Fractions of a second are dropped, so 1700000000.9 is stored as "1700000000". Spans are
    // later counted from this stored value, not from the exact date of the request.
    return std::to_string(saturatingSeconds(date->timeIntervalSince1970()));
}

std::optional<FKDate> LGIDCirrakStore::referenceDateOfRecord(const CRRecord& record) {
    auto key = stringField(record, IDSecretRecordKeyField);
    if (!key) return std::nullopt;
    // Text that does not begin with a number is read by strtod as 0, which gives the 1970 epoch
    // rather than no date.
    return FKDate::dateWithTimeIntervalSince1970(std::strtod(key->c_str(), nullptr));
}

bool LGIDCirrakStore::isStoreRecordName(const std::string& name) {
    // "LG_ID", 24 base-62 digits, then for a span record "_" and two or more hexadecimal digits.
    if (name.size() < 29 || name.compare(0, 5, "LG_ID") != 0) return false;
    for (size_t i = 5; i < 29; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    if (name.size() == 29) return true;
    // The bounds follow from the format: 29 + 1 + 2 = 32 characters at least, and 29 + 1 + 16 = 46
    // at most, since a 64-bit serial has up to 16 hexadecimal digits.
    if (name[29] != '_' || name.size() < 32 || name.size() > 46) return false;
    for (size_t i = 30; i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(name[i]))
            return false;
    return true;
}

// Brings a record in line with what a request expects and returns whether it changed, which makes
// recordWithID write and upload it. A rewrite replaces the secret; filling in a missing reference
// date keeps it; a matching record is left alone.
bool LGIDCirrakStore::updateRecord(CRRecord& record, bool isSpanRecord, const LGIDScheme& scheme,
                                   const std::optional<std::string>& expectedKey,
                                   const std::optional<FKDate>& expiration, bool reset) {
    auto ns = stringField(record, IDSecretRecordNamespaceField);
    auto key = stringField(record, IDSecretRecordKeyField);
    // A span slot is rewritten when its key differs: in a pool of 10, the slot holding serial 13
    // (key "d") is taken over when serial 23 (key "17") is wanted. For a reference record a
    // different date is no reason to rewrite, so the first date stored stays the base from which
    // its spans are counted.
    if (ns != scheme.idNamespace || reset || (isSpanRecord && key != expectedKey)) {
        os_log_debug(LGLedgraOSLog(), "Ledgra: Updating record %@ for namespace %@ key %@",
                     record.recordID().recordName(), scheme.namespaceString(),
                     expectedKey.value_or("(null)"));
        record.setObject(IDSecretRecordNamespaceField,
                         scheme.idNamespace ? FKValue(*scheme.idNamespace) : FKValue());
        record.setObject(IDSecretRecordKeyField, expectedKey ? FKValue(*expectedKey) : FKValue());
        record.setObject(IDSecretRecordExpirationField,
                         expiration ? FKValue(*expiration) : FKValue());
        // The new secret is a random UUID, so what the record held before is lost. Clearing the
        // mark on the next line makes requests wait for this new value to reach the cloud.
        lg_setSecretValue(record, FKUUID::UUID().UUIDString());
        lg_setSynchronized(record, false);
        return true;
    }
    // A reference record that was reset has no date, because resetSchemes passes none. The first
    // dated request afterwards stores its date here without changing the new secret.
    if (expectedKey && !isSpanRecord && !key) {
        record.setObject(IDSecretRecordKeyField, FKValue(*expectedKey));
        os_log_debug(LGLedgraOSLog(), "Ledgra: Updating reference record %@ with current date",
                     record.recordID().recordName());
        return true;
    }
    return false;
}

// ---- Record access ----

CRRecordPtr LGIDCirrakStore::recordWithID(const CRRecordID& recordID, int64_t qualityOfService,
                                          const UpdateBlock& updateRecordMaybe, FKErrorPtr* error) {
    // Loads a record, or makes an empty one under that ID, and lets the update block decide
    // whether it is stored. If the block returns false even a new record stays in memory only, so
    // a caller asking for existing records can receive one without a secret.
    dispatch_assert_queue(accessQueue_);
    FKErrorPtr readError;
    CRRecordPtr record = localDB_->recordWithID(recordID, &readError);
    // A failed read must not pass for a missing record: the code below would make an empty one and
    // could overwrite a stored secret. A local variable takes the error because the caller's
    // pointer may be null.
    if (readError) {
        FKSetError(error, readError);
        return nullptr;
    }
    if (!record) record = std::make_shared<CRRecord>(IDSecretRecordType, recordID);
    if (updateRecordMaybe && updateRecordMaybe(*record)) {
        // The local write comes before the upload because the engine is given only an ID. If the
        // write fails, nothing is queued for the cloud.
        if (!localDB_->writeRecord(record, error)) return nullptr;
        if (canSyncBetweenDevices_ && syncEngine_)
            syncEngine_->saveRecordsWithIDs({recordID}, qualityOfService);
    }
    return record;
}

namespace {

// While a request's own block runs in place on its caller's thread, the promises it finishes are
// kept here and finished on that thread once it has left the access queue.
thread_local std::vector<std::function<void()>>* tFinishesAfterQueue = nullptr;

}  // namespace

void LGIDCirrakStore::finishRequestPromise(const LGPromisePtr& promise, FKValue result,
                                           FKErrorPtr error) {
    // What the promise's callbacks do next (the rest of the request, logging, the reply) runs
    // beside the queue's next work, not inside it: on the request's own thread once it has left
    // the queue, or, for a block that waited its turn, on a worker of its own.
    auto finish = [promise, result = std::move(result), error = std::move(error)] {
        promise->finishWithResult(result, error);
    };
    if (tFinishesAfterQueue)
        tFinishesAfterQueue->push_back(std::move(finish));
    else
        dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), std::move(finish));
}

// True means the work has already run on the calling thread; false means it has not started and
// the caller must queue it. The test for the current queue has to come before the lock, which
// stays held while the work runs.
bool LGIDCirrakStore::runInTurn(const dispatch_block_t& work) {
    // Work started by the queue's own blocks (a maintenance run's requests) is queued: it may
    // not wait for a turn its own thread holds.
    if (dispatch_queue_is_current(accessQueue_)) return false;
    std::lock_guard<LGBriefLock> turn(requestTurn_);
    return dispatch_run_if_idle(accessQueue_, work);
}

void LGIDCirrakStore::onAccessQueueForRequest(dispatch_block_t work) {
    std::vector<std::function<void()>> finishes;
    const bool ran = runInTurn([&] {
        // The previous list is put back afterwards, so the thread-local pointer does not outlive
        // the local vector it points to.
        auto* outer = std::exchange(tFinishesAfterQueue, &finishes);
        work();
        tFinishesAfterQueue = outer;
    });
    if (!ran) {
        handOff(std::move(work));
        return;
    }
    // By now both the turn and the queue have been left, so a callback may call into the store
    // again, as secretForScheme does for its span record, without blocking on its own thread.
    for (auto& finish : finishes) finish();
}

void LGIDCirrakStore::onAccessQueue(dispatch_block_t work) {
    // An idle queue runs the work at once on the calling thread, as its drain; otherwise the
    // work waits its turn behind what came before.
    if (!runInTurn(work)) handOff(std::move(work));
}

void LGIDCirrakStore::handOff(dispatch_block_t work) {
    // Lines this thread holds for the request come before those of whoever goes on with it.
    LogLineBatch::flush();
    dispatch_async(accessQueue_, std::move(work));
}

// Holds work until the engine has reported, or until the time-out passes, whichever is first. It
// runs at once if the store does not sync, a report has come already, or the time-out is not above
// 0; the negated test covers NaN too. It must be called on the access queue, since the held list
// has no lock.
void LGIDCirrakStore::runRequestWork(double timeout, std::function<void()> work) {
    if (!canSyncBetweenDevices_ || userReported_ || !(timeout > 0)) {
        work();
        return;
    }
    const uint64_t id = ++heldSequence_;
    heldWork_.emplace_back(id, std::move(work));
    std::weak_ptr<LGIDCirrakStore> weak = weak_from_this();
    dispatch_after(after(timeout), accessQueue_, [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        auto it = std::find_if(self->heldWork_.begin(), self->heldWork_.end(),
                               [id](const auto& w) { return w.first == id; });
        // A missing entry means releaseHeldRequestWork has already taken the work. Both ways
        // remove an entry from the list before running it, so it runs once.
        if (it == self->heldWork_.end()) return;
        auto work = std::move(it->second);
        self->heldWork_.erase(it);
        work();
    });
}

void LGIDCirrakStore::releaseHeldRequestWork() {
    // The flag is set before the work runs, so requests made by that work go straight through
    // instead of being held again. The list is moved out first, which keeps the loop valid if the
    // work changes heldWork_.
    userReported_ = true;
    auto held = std::move(heldWork_);
    heldWork_.clear();
    for (auto& [id, work] : held) work();
}

// Gets a request onto the access queue, through the hold, and then through the wait for the cloud.
// Both waits take the full time-out, so a value of 5 can last about 10 seconds. The blocks hold
// the store weakly and cancel the promise if it has gone, so a caller is not left waiting.
LGPromisePtr LGIDCirrakStore::promiseForRecordWithID(const CRRecordID& recordID, double timeout,
                                                     int64_t qualityOfService, bool existingOnly,
                                                     UpdateBlock updateRecordMaybe) {
    auto promise = LGPromise::init();
    std::weak_ptr<LGIDCirrakStore> weak = weak_from_this();
    onAccessQueueForRequest([weak, promise, recordID, timeout, qualityOfService, existingOnly,
                             updateRecordMaybe] {
        auto self = weak.lock();
        if (!self) {
            promise->cancel();
            return;
        }
        self->runRequestWork(timeout, [weak, promise, recordID, timeout, qualityOfService,
                                       existingOnly, updateRecordMaybe] {
            auto self = weak.lock();
            if (!self) {
                promise->cancel();
                return;
            }
            FKErrorPtr error;
            CRRecordPtr record =
                self->recordWithID(recordID, qualityOfService, updateRecordMaybe, &error);
            if (!record) {
                finishRequestPromise(promise, FKValue(), error);
                return;
            }
            // The wait applies only to a record that still has to reach the cloud. A request for
            // existing records uploads nothing itself, so it takes the local record as it stands.
            if (!lg_isSynchronized(*record) && self->canSyncBetweenDevices_ && timeout > 0 &&
                !existingOnly) {
                // The key is copied before the wait because the slot may be taken over meanwhile.
                // If serial 13 (key "d") was asked for and a record with key "17" comes back, the
                // request answers with its own record, not with another span's secret.
                auto key = stringField(*record, IDSecretRecordKeyField);
                // The waiter ends with a record after a save, a failed save or a time-out alike,
                // so slow or failing sync delays the answer but does not turn it into an error.
                self->promiseManager_->waitForRecordToSync(record, timeout)
                    ->addFinishBlock([promise, record, key](const FKValue& result,
                                                            const FKErrorPtr&) {
                        CRRecordPtr synced = LGRecordOfValue(result);
                        const bool adopted =
                            synced && stringField(*synced, IDSecretRecordKeyField) == key;
                        finishRequestPromise(promise, valueOf(adopted ? synced : record), nullptr);
                    });
                return;
            }
            finishRequestPromise(promise, valueOf(record), nullptr);
        });
    });
    return promise;
}

LGPromisePtr LGIDCirrakStore::referenceRecordForScheme(const LGIDSchemePtr& scheme,
                                                       const std::optional<uint64_t>& qxId,
                                                       const std::optional<FKDate>& date,
                                                       bool reset, double timeout,
                                                       bool existingOnly,
                                                       int64_t qualityOfService) {
    auto key = keyOfReferenceDate(date);
    return promiseForRecordWithID(
        referenceRecordIDForScheme(*scheme, qxId), timeout, qualityOfService, existingOnly,
        [scheme, key, reset, existingOnly](CRRecord& record) {
            // This test comes first, so existingOnly wins over reset: the block changes nothing,
            // and recordWithID then neither writes nor uploads.
            if (existingOnly) return false;
            return updateRecord(record, false, *scheme, key, std::nullopt, reset);
        });
}

LGPromisePtr LGIDCirrakStore::spanRecordForScheme(const LGIDSchemePtr& scheme, const LGIDSpan& span,
                                                  double timeout, bool existingOnly,
                                                  int64_t qualityOfService,
                                                  const CRRecordPtr& referenceRecord) {
    // The block compares this key with the stored one, so a slot left from an earlier turn of the
    // ring gets a new secret and the end date of this span.
    std::string key = spanRecordKeyWithReferenceRecord(span.serialNumber);
    auto expiration = span.endDate;
    return promiseForRecordWithID(
        spanRecordIDForScheme(*scheme, referenceRecord->recordID(), span.serialNumber), timeout,
        qualityOfService, existingOnly, [scheme, key, expiration, existingOnly](CRRecord& record) {
            if (existingOnly) return false;
            return updateRecord(record, true, *scheme, key, expiration, false);
        });
}

// ---- Secrets ----

void LGIDCirrakStore::setAttribution(const FKDictionary& options) {
    // The override is set on the engine that all requests share. A request without the option, or
    // with one that is not a string, makes no call and so leaves the earlier setting alone.
    auto it = options.find(LGIDOptionAppBundleIdentifier);
    if (syncEngine_ && it != options.end() && it->second.isString())
        syncEngine_->setApplicationBundleIdentifierOverrideForNetworkAttribution(
            *it->second.asString());
}

std::optional<std::string> LGIDCirrakStore::currentSyncStatus() {
    if (!canSyncBetweenDevices_) return std::nullopt;
    return localDB_->syncStatusCode();
}

// Chains two record requests. For a lifespan below 1 the reference record's secret is the whole
// answer; otherwise the span's secret is appended to it, so a reference value "A" and a span value
// "B" give "AB". Resetting the reference record therefore changes the combined secret while the
// span records stay as they are.
LGPromisePtr LGIDCirrakStore::secretForScheme(const LGIDSchemePtr& scheme,
                                              const FKDictionary& options) {
    setAttribution(options);
    const RequestOptions o = readOptions(options);
    const std::string ns = scheme->namespaceString();
    os_log_info(LGLedgraOSLog(),
                "Ledgra: Secret requested for scheme %@, date: %@, existingOnly: %@, timeout: %f",
                ns, o.date, o.existingOnly ? "YES" : "NO", o.timeout);
    auto emptySecret = [ns] {
        os_log_info(LGLedgraOSLog(),
                    "Ledgra: Secret doesn't exist, returning empty secret for scheme %@", ns);
        return LGPromise::promiseWithResult(FKValue(
            FKObjectPtr(std::make_shared<LGIDSecret>("", std::nullopt, std::nullopt, false))));
    };
    if (o.existingOnly) {
        FKErrorPtr error;
        // A missing record and a failed read both end in the empty secret here, before the request
        // goes to the access queue or is held.
        if (!localDB_->recordWithID(referenceRecordIDForScheme(*scheme, o.qxId), &error))
            return emptySecret();
    }
    std::weak_ptr<LGIDCirrakStore> weak = weak_from_this();
    auto reference = referenceRecordForScheme(scheme, o.qxId, o.date, o.reset, o.timeout,
                                              o.existingOnly, LGQualityOfServiceUserInitiated);
    return reference->thenWithBlock([weak, scheme, o, ns,
                                     emptySecret](const FKValue& value) -> LGPromisePtr {
        auto self = weak.lock();
        CRRecordPtr r = LGRecordOfValue(value);
        if (!self || !r) return LGPromise::promiseWithError(LGPromiseCancellationError());
        const bool rSynced = lg_isSynchronized(*r);
        os_log_info(LGLedgraOSLog(),
                    "Ledgra: Loaded reference record for scheme %@ with id %@, synchronized: %@",
                    ns, r->recordID().recordName(), rSynced ? "synchronized" : "unsynchronized");
        // This block holds the store strongly, so the store lives until the span step has
        // answered. The status code is read when the reply is made, not when the request came in.
        auto answer = [self, ns](std::shared_ptr<LGIDSecret> secret) {
            secret->setSyncStatusCode(self->currentSyncStatus());
            os_log_info(LGLedgraOSLog(), "Ledgra: Returning secret for scheme %@", ns);
            return LGPromise::promiseWithResult(FKValue(FKObjectPtr(secret)));
        };
        if (scheme->lifespan < 1)
            return answer(std::make_shared<LGIDSecret>(lg_secretValue(*r).value_or(""),
                                                       std::nullopt, std::nullopt, rSynced));
        std::optional<FKDate> referenceDate = referenceDateOfRecord(*r);
        // A reference record without a usable date, as after a reset read with existingOnly, makes
        // spans count from the requested date itself.
        if (!referenceDate) referenceDate = o.date;
        LGIDSpan span = LGIDSpan::spanForScheme(*scheme, o.date, referenceDate);
        // The pool is filled before the span is asked for, so a span inside it normally finds its
        // record with the right key and keeps that secret.
        self->generateFutureRecordsForScheme(scheme, r);
        return self
            ->spanRecordForScheme(scheme, span, o.timeout, o.existingOnly,
                                  LGQualityOfServiceUserInitiated, r)
            ->thenWithBlock([r, rSynced, span, ns, answer, emptySecret](const FKValue& spanValue) {
                CRRecordPtr s = LGRecordOfValue(spanValue);
                if (!s) return LGPromise::promiseWithError(LGPromiseCancellationError());
                os_log_info(LGLedgraOSLog(), "Ledgra: Span record obtained for scheme %@", ns);
                auto spanSecret = lg_secretValue(*s);
                // Asked for existing records only, a span without its record has no secret.
                if (!spanSecret) return emptySecret();
                // The joined secret counts as synchronized only if both records do, since another
                // device needs both parts to build the same value.
                return answer(std::make_shared<LGIDSecret>(
                    lg_secretValue(*r).value_or("") + *spanSecret, span.startDate, span.endDate,
                    rSynced && lg_isSynchronized(*s)));
            });
    });
}

void LGIDCirrakStore::generateFutureRecordsForScheme(const LGIDSchemePtr& scheme,
                                                     const CRRecordPtr& referenceRecord) {
    if (scheme->lifespan == 0 || !canSyncBetweenDevices_) return;
    std::weak_ptr<LGIDCirrakStore> weak = weak_from_this();
    onAccessQueue([weak, scheme, referenceRecord] {
        if (auto self = weak.lock()) self->_generateFutureRecordsForScheme(scheme, referenceRecord);
    });
}

// Creates span records ahead of time so that they can reach other devices before their span
// begins. Records whose key already matches are left as they are, so repeated calls write and
// upload only what is new.
void LGIDCirrakStore::_generateFutureRecordsForScheme(const LGIDSchemePtr& scheme,
                                                      const CRRecordPtr& referenceRecord) {
    const std::string ns = scheme->namespaceString();
    std::optional<FKDate> referenceDate = referenceDateOfRecord(*referenceRecord);
    // Without a reference date no current span can be worked out, so the pool is filled from its
    // start: a pool of 5 gets serials 0 to 4.
    uint64_t first = 0, last = scheme->storagePoolSize() - 1;
    if (referenceDate) {
        FKDate now = LGFrameworkEnvironment::sharedEnvironment()->date();
        FKDate horizon = now.dateByAddingTimeInterval(scheme->maxFutureTimeInterval());
        auto known = generatedDates_.find(ns);
        // The stored date is the end of the last span covered. If that is day 30 and the horizon
        // is day 28 there is nothing to add; from day 30 on, the range is worked out again.
        if (known != generatedDates_.end() && horizon < known->second) return;
        first = LGIDSpan::spanForScheme(*scheme, now, referenceDate).serialNumber;
        LGIDSpan h = LGIDSpan::spanForScheme(*scheme, horizon, referenceDate);
        // At most one record fewer than the pool is made, which spares the slot of the previous
        // span. With a pool of 5 and first 7, last is at most 10: serials 7 to 10 use slots 2, 3,
        // 4 and 0, and slot 1 keeps serial 6. The saturating sum prevents wrapping for very large
        // serials.
        last = std::min(h.serialNumber, saturatingAdd(first, scheme->storagePoolSize()) - 2);
        if (h.endDate) generatedDates_[ns] = *h.endDate;
        // A pool of 1 leaves no room: first 7 gives last 6.
        if (first > last) return;
    }
    // The loop ends by the test at its bottom, because s <= last would stay true forever if last
    // were UINT64_MAX. A record that cannot be read or written is passed over and the next serial
    // is tried.
    for (uint64_t s = first;; ++s) {
        std::string key = spanRecordKeyWithReferenceRecord(s);
        recordWithID(
            spanRecordIDForScheme(*scheme, referenceRecord->recordID(), s),
            LGQualityOfServiceDefault,
            [scheme, key](CRRecord& record) {
                return updateRecord(record, true, *scheme, key, std::nullopt, false);
            },
            nullptr);
        if (s == last) break;
    }
}

// Gives the reference records new secrets and clears their dates, so the next dated request starts
// a new count of spans. The time-out of 0 means the reset is neither held for the engine nor kept
// waiting for the cloud. True is answered once all of them have succeeded; an empty list succeeds
// at once.
LGPromisePtr LGIDCirrakStore::resetSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                           const FKDictionary& options) {
    setAttribution(options);
    if (schemes.empty()) return LGPromise::promiseWithResult(FKValue(true));
    auto qxId = qxIdOf(options);
    std::vector<LGPromisePtr> promises;
    for (const auto& scheme : schemes)
        promises.push_back(referenceRecordForScheme(scheme, qxId, std::nullopt, true, 0, false,
                                                    LGQualityOfServiceUserInitiated));
    return LGPromise::promiseWithAll(promises)->thenWithBlock(
        [](const FKValue&) { return LGPromise::promiseWithResult(FKValue(true)); });
}

// Makes sure reference records exist, refreshes those already in the cloud, refills span pools and
// sends what is pending. The promise covers only the reference records: uploads, fetches and pool
// filling may still be under way when it finishes. A store that does not sync has nothing to
// maintain and answers true.
LGPromisePtr LGIDCirrakStore::maintainSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                              const FKDictionary& options) {
    setAttribution(options);
    if (!canSyncBetweenDevices_) return LGPromise::promiseWithResult(FKValue(true));
    os_log_debug(LGLedgraOSLog(), "Ledgra: Performing maintenance on %d ID schemes",
                 int(schemes.size()));
    auto promise = LGPromise::init();
    auto qxId = qxIdOf(options);
    std::weak_ptr<LGIDCirrakStore> weak = weak_from_this();
    dispatch_async(accessQueue_, [weak, promise, schemes, qxId] {
        auto self = weak.lock();
        if (!self) {
            promise->cancel();
            return;
        }
        self->runRequestWork(LGIDSyncEngine::transactionTimeout(), [weak, promise, schemes, qxId] {
            auto self = weak.lock();
            if (!self) {
                promise->cancel();
                return;
            }
            // Forgetting the stored dates makes each scheme's pool be checked again, even where an
            // earlier run had covered the horizon.
            self->generatedDates_.clear();
            std::vector<LGPromisePtr> promises;
            for (const auto& scheme : schemes) {
                // This block already runs on the access queue, so these requests are queued behind
                // it and finish after it has returned. The time-out of 0 keeps them from waiting
                // for uploads.
                auto reference = self->referenceRecordForScheme(
                    scheme, qxId, std::nullopt, false, 0, false, LGQualityOfServiceDefault);
                reference->addSuccessBlock([weak, scheme](const FKValue& value) {
                    auto self = weak.lock();
                    CRRecordPtr r = LGRecordOfValue(value);
                    if (!self || !r) return;
                    // The local copy may be older than the cloud's, as another device can have
                    // reset the scheme; an unsynchronized record is left to the upload instead.
                    if (lg_isSynchronized(*r) && self->syncEngine_)
                        self->syncEngine_->fetchRecordWithID(r->recordID());
                    self->generateFutureRecordsForScheme(scheme, r);
                });
                promises.push_back(reference);
            }
            if (self->syncEngine_)
                self->syncEngine_->saveRecordsWithIDs(self->localDB_->pendingRecordIDs(),
                                                      LGQualityOfServiceDefault);
            if (promises.empty()) {
                promise->finishWithResult(FKValue(true));
                return;
            }
            LGPromise::promiseWithAll(promises)->addFinishBlock(
                [promise](const FKValue&, const FKErrorPtr& error) {
                    if (error)
                        promise->finishWithError(error);
                    else
                        promise->finishWithResult(FKValue(true));
                });
        });
    });
    return promise;
}

void LGIDCirrakStore::cacheFetchedRecord(const CRRecordPtr& record) {
    if (record->recordType() != IDSecretRecordType) return;
    if (!isStoreRecordName(record->recordID().recordName())) {
        // Not a record this store makes: it is never cached, and goes from the cloud.
        if (syncEngine_) syncEngine_->deleteRecordsWithIDs({record->recordID()});
        return;
    }
    // The mark must be set before the write: cirrakLocalDBDidChangeRecord ignores unmarked
    // records, so requests waiting for this name would not be answered.
    lg_setSynchronized(*record, true);
    FKErrorPtr error;
    if (!localDB_->writeRecord(record, &error))
        os_log_error(LGLedgraOSLog(),
                     "Ledgra: Failed to save local record data with ID %@ error %@",
                     record->recordID().recordName(), error);
}

// Fetches the schemes' reference records and caches them. Without an engine it returns a null
// pointer, not a finished promise, so the caller must test for that.
LGPromisePtr LGIDCirrakStore::syncForSchemes(const std::vector<LGIDSchemePtr>& schemes,
                                             const FKDictionary& options) {
    auto qxId = qxIdOf(options);
    std::vector<CRRecordID> ids;
    for (const auto& scheme : schemes) ids.push_back(referenceRecordIDForScheme(*scheme, qxId));
    if (!syncEngine_) return nullptr;
    std::weak_ptr<LGIDCirrakStore> weak = weak_from_this();
    return syncEngine_->fetchRecordWithIDs(ids)->thenWithBlock([weak](const FKValue& map) {
        auto done = LGPromise::init();
        auto self = weak.lock();
        if (!self) return LGPromise::promiseWithError(LGPromiseCancellationError());
        // Caching is moved to the access queue, and the promise finishes after the last write, so
        // a caller reading records afterwards finds the fetched ones. It finishes with true even
        // if the store has gone by then.
        dispatch_async(self->accessQueue_, [weak, done, map] {
            if (auto self = weak.lock()) {
                if (const FKDictionary* records = map.asDictionary())
                    for (const auto& [name, value] : *records)
                        if (CRRecordPtr r = LGRecordOfValue(value)) self->cacheFetchedRecord(r);
            }
            done->finishWithResult(FKValue(true));
        });
        return done;
    });
}

// Only the local database is emptied; no deletion is sent to the engine from here, so the cloud's
// records can be fetched again.
void LGIDCirrakStore::clearLocalData() {
    localDB_->clearData();
}

// Lists record names and whether each is synchronized, and leaves the secret values out.
std::string LGIDCirrakStore::debugInfo() {
    std::string out = "<LGIDCirrakStore: " + containerIdentifier_ + ", records:";
    for (const auto& r : localDB_->allRecords())
        out += " " + r->recordID().recordName() + (lg_isSynchronized(*r) ? " (cloud)" : " (local)");
    return out + ">";
}

// ---- Engine and cache delegate ----

void LGIDCirrakStore::accountDidChangeWithUserRecordID(
    const std::optional<CRRecordID>& userRecordID) {
    dispatch_assert_queue(accessQueue_);
    std::optional<std::string> name;
    if (userRecordID) name = userRecordID->recordName();
    // An absent user is stored as no name. Other processes are notified only when the database
    // reports that the name was updated, not for each report of the same account.
    if (localDB_->setUserRecordIDName(name)) {
        os_log_debug(LGLedgraOSLog(), "Ledgra: Updated user record with ID %@",
                     name.value_or("(null)"));
        LGInterprocessChangeNotifier::notify(LGCirrakAccountDidChangeNotification);
    }
    // Held work waits to learn which account applies, not for somebody to sign in, so it is
    // released in either case.
    releaseHeldRequestWork();
}

// The flag is lowered before the fetch is requested, so further calls do not ask for another full
// fetch until it is raised again.
void LGIDCirrakStore::fetchChangesIfNeeded() {
    if (localDB_->needsFetchRecords()) {
        localDB_->setNeedsFetchRecords(false);
        if (syncEngine_) syncEngine_->fetchAllRecords();
    }
}

void LGIDCirrakStore::syncEngineDidStartWithError(const FKErrorPtr& error) {
    dispatch_assert_queue(accessQueue_);
    if (error) {
        // The code joins domain and number, for example "FKMorvoErrorDomain-3072", and reaches
        // callers through currentSyncStatus. A successful start stores "Ready" instead.
        localDB_->setSyncStatusCode(LGFormat("%@-%ld", error->domain(), long(error->code())));
        os_log_error(LGLedgraOSLog(), "Ledgra: Error starting sync engine: %@", error);
        // After a failed start the held requests go on with local records rather than each sitting
        // out its time-out.
        releaseHeldRequestWork();
        return;
    }
    localDB_->setSyncStatusCode(std::string("Ready"));
    fetchChangesIfNeeded();
    // These are records still waiting from before the start. They are sent before held work is
    // released; records which that work changes are sent by recordWithID itself.
    auto pending = localDB_->pendingRecordIDs();
    if (!pending.empty()) {
        if (syncEngine_) syncEngine_->saveRecordsWithIDs(pending, LGQualityOfServiceUserInitiated);
        os_log_debug(LGLedgraOSLog(), "Ledgra: Started sync engine with %d unsynchronized records",
                     int(pending.size()));
    } else {
        os_log_debug(LGLedgraOSLog(), "Ledgra: Started sync engine with all records synchronized");
    }
    releaseHeldRequestWork();
}

// The lookup by ID alone creates nothing: a missing record gives null and is logged in the same
// way as a failed read.
CRRecordPtr LGIDCirrakStore::recordWithID(const CRRecordID& recordID) {
    FKErrorPtr error;
    CRRecordPtr record = localDB_->recordWithID(recordID, &error);
    if (!record)
        os_log_error(LGLedgraOSLog(),
                     "Ledgra: Failed to read local record data with ID %@ error %@",
                     recordID.recordName(), error);
    return record;
}

// Waiting requests are not finished here. The marked record is written, and the database's change
// callback answers them, so a waiter sees the record only once it is stored locally.
void LGIDCirrakStore::recordWasSaved(const CRRecordPtr& record) {
    if (record->recordType() != IDSecretRecordType) return;
    lg_setSynchronized(*record, true);
    FKErrorPtr error;
    if (!localDB_->writeRecord(record, &error))
        os_log_error(LGLedgraOSLog(),
                     "Ledgra: Failed to save local record data with ID %@ error %@",
                     record->recordID().recordName(), error);
}

void LGIDCirrakStore::recordWasFailedToSave(const CRRecordPtr& record) {
    if (record->recordType() != IDSecretRecordType) return;
    // Finishing the waiters now spares them the rest of their time-out. They receive the record
    // that failed, and promiseForRecordWithID decides by its key whether to use it.
    promiseManager_->finishPromisesOfRecord(record);
}

void LGIDCirrakStore::recordWasFetched(const CRRecordPtr& record) {
    cacheFetchedRecord(record);
}

void LGIDCirrakStore::recordWasDeleted(const CRRecordID& recordID) {
    FKErrorPtr error;
    // Only the local copy goes. The next request for this name that may create records makes a new
    // one with a new secret.
    if (!localDB_->deleteRecordWithID(recordID, &error))
        os_log_error(LGLedgraOSLog(),
                     "Ledgra: Failed to delete local record data with ID %@ error %@",
                     recordID.recordName(), error);
}

void LGIDCirrakStore::cirrakLocalDBDidChangeRecord(LGIDCirrakLocalDB&, const CRRecordPtr& record) {
    // A purely local write ends here, since nobody waits for it. A synchronized one, whether it
    // came from a save or a fetch, finishes the waiters of its name and then notifies other
    // processes under its namespace; a record without a namespace causes no notification.
    if (!lg_isSynchronized(*record)) return;
    promiseManager_->finishPromisesOfRecord(record);
    if (auto ns = stringField(*record, IDSecretRecordNamespaceField))
        LGInterprocessChangeNotifier::notify(*ns);
}
