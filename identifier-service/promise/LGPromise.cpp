/*
 * Implements promises that finish once, with a result, an error, both or neither. The state lock
 * guards the outcome, and its condition value 1 marks a promise as finished and releases waiting
 * threads. A callback is queued while the promise is unfinished and otherwise runs at once on the
 * calling thread; queued ones run on the thread that finishes it. Chaining and combining are built
 * from callbacks alone, without blocking a thread. A process-wide set keeps promises made by init
 * alive until their callbacks have run.
 */
#include "LGPromise.h"

#include <mutex>
#include <unordered_set>

#include "environment/LGConstants.h"
#include "environment/LGError.h"
#include "environment/LGLog.h"
#include "system/Dispatch.h"

namespace {

// Every unfinished promise of the process, so that a promise whose maker dropped it after adding
// callbacks still lives to run them. The set is split by the promise's address into parts of
// their own, each guarded by a lock taken for the one insertion or removal: threads making and
// finishing promises at once seldom meet at the same lock.
struct alignas(64) GlobalPromiseStoragePart {
    std::mutex globalPromiseStorageAccessLock;
    std::unordered_set<LGPromisePtr> promises;  // under the lock
};

constexpr size_t kGlobalPromiseStorageParts = 32;

GlobalPromiseStoragePart& _globalPromiseStorage(const LGPromise* promise) {
    // Allocated once and never freed, so the parts still exist for promises that finish while
    // static objects are being destroyed at exit.
    static auto* storage = new GlobalPromiseStoragePart[kGlobalPromiseStorageParts];
    // Allocations are at least 16-byte aligned: the low bits carry nothing.
    return storage[(reinterpret_cast<uintptr_t>(promise) >> 4) % kGlobalPromiseStorageParts];
}

}  // namespace

uint64_t LGSaturatingNanoseconds(double seconds) {
    // Written as a negated comparison so that NaN gives 0 as well as zero and negative input.
    if (!(seconds > 0)) return 0;
    double ns = seconds * 1e9;
    // As a double this literal rounds to 2^64, so any value that passes the check fits the
    // conversion below.
    if (ns >= 18446744073709551615.0) return UINT64_MAX;
    return uint64_t(ns);
}

FKErrorPtr LGPromiseCancellationError() {
    return FKError::make(FKMorvoErrorDomain, FKUserCancelledError, "The operation was cancelled.");
}

// Both domain and code must match, since another domain may use the same number. A null error is
// not a cancellation.
bool _errorIsCanceledError(const FKErrorPtr& error) {
    return error && error->domain() == FKMorvoErrorDomain && error->code() == FKUserCancelledError;
}

namespace {
std::weak_ptr<LGPromise> weakSelf(LGPromise* p) {
    // shared_from_this requires the promise to be owned by a shared_ptr already, so this must not
    // be called from the constructor.
    return std::static_pointer_cast<LGPromise>(std::const_pointer_cast<FKObject>(
        std::static_pointer_cast<const FKObject>(p->shared_from_this())));
}
}  // namespace

// ---- Completion blocks ----

void LGPromiseCompletionBlocks::addCompletionBlock(LGPromiseBlock block) {
    std::lock_guard<std::mutex> lock(mutex_);
    completionBlocks_.push_back(std::move(block));
}

void LGPromiseCompletionBlocks::addSuccessBlock(std::function<void(const FKValue&)> block) {
    addCompletionBlock([block](const FKValue& r, const FKErrorPtr&) {
        if (!r.isNone()) block(r);
    });
}

void LGPromiseCompletionBlocks::addErrorBlock(std::function<void(const FKErrorPtr&)> block) {
    addCompletionBlock([block](const FKValue&, const FKErrorPtr& e) {
        if (e) block(e);
    });
}

void LGPromiseCompletionBlocks::callCompletionBlock(const LGPromiseBlock& block,
                                                    const LGPromiseResult& result) {
    block(result.result(), result.error());
}

void LGPromiseCompletionBlocks::callSuccessBlock(const std::function<void(const FKValue&)>& block,
                                                 const LGPromiseResult& result) {
    if (!result.result().isNone()) block(result.result());
}

void LGPromiseCompletionBlocks::callErrorBlock(const std::function<void(const FKErrorPtr&)>& block,
                                               const LGPromiseResult& result) {
    if (result.error()) block(result.error());
}

// Takes the whole queue out under the mutex and runs it afterwards in the order of adding.
// Callbacks therefore run without the mutex held, and each queued one is called once.
void LGPromiseCompletionBlocks::flushCompletionBlocksWithPromiseResult(
    const LGPromiseResult& result) {
    std::vector<LGPromiseBlock> blocks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks.swap(completionBlocks_);
    }
    for (const auto& b : blocks) callCompletionBlock(b, result);
}

// ---- Promise ----

LGPromisePtr LGPromise::init() {
    auto promise = std::make_shared<LGPromise>();
    // Marks the promise for removal from the set when it finishes; finishWithResult skips that
    // step for promises without the mark.
    promise->registered_ = true;
    auto& storage = _globalPromiseStorage(promise.get());
    std::lock_guard<std::mutex> lock(storage.globalPromiseStorageAccessLock);
    storage.promises.insert(promise);
    return promise;
}

// A promise made finished is never unfinished where anyone sees it: it stays out of the set.
LGPromisePtr LGPromise::promiseWithResult(FKValue result) {
    auto p = std::make_shared<LGPromise>();
    p->finishWithResult(std::move(result));
    return p;
}

LGPromisePtr LGPromise::promiseWithError(FKErrorPtr error) {
    auto p = std::make_shared<LGPromise>();
    p->finishWithError(std::move(error));
    return p;
}

// The first finish wins and returns true; later attempts change nothing and return false. A result
// together with an error, or neither, is accepted and only logged.
bool LGPromise::finishWithResult(FKValue result, FKErrorPtr error) {
    if (!result.isNone() && error) {
        os_log_debug(LGLedgraOSLog(),
                     "Ledgra: Someone is finishing a promise with both a result and an error. "
                     "This will result in both the success and error blocks being called. result "
                     "= %@ error = %@",
                     result, error);
    } else if (result.isNone() && !error) {
        os_log_debug(LGLedgraOSLog(),
                     "Ledgra: Someone is finishing a promise with neither a result nor an error. "
                     "This will result in neither the success nor the error blocks being called.");
    }
    stateLock_.lock();
    if (_isFinished()) {
        // An attempt involving cancellation is expected when cancel races with normal completion,
        // so it is not logged. The stored error is read under the lock, while the logging waits
        // until it is released.
        bool cancellation =
            _errorIsCanceledError(promiseResult_->error()) || _errorIsCanceledError(error);
        stateLock_.unlock();
        if (!cancellation)
            os_log_debug(LGLedgraOSLog(),
                         "Ledgra: Someone is attempting to finish a finished LGPromise.");
        return false;
    }
    promiseResult_.emplace(std::move(result), std::move(error));
    // The copy lets the callbacks run without the state lock, so they may call back into this
    // promise.
    LGPromiseResult stored = *promiseResult_;
    // Publishing the finished state must come before the flush. A callback added earlier is
    // already queued, because queueing happens under this same lock, and one added later sees the
    // finished state and runs directly, so none is lost. Waiting threads may wake before the
    // callbacks have run.
    stateLock_.unlockWithCondition(1);
    completionBlocks_.flushCompletionBlocksWithPromiseResult(stored);
    // The set lets go of the promise once its callbacks ran; what the promise then holds goes
    // with the last holder's reference, outside the lock.
    if (!registered_) return true;
    // This strong reference outlives the inner block, so erasing the set's entry cannot destroy
    // the promise while the storage lock is held.
    LGPromisePtr self = weakSelf(this).lock();
    {
        auto& storage = _globalPromiseStorage(this);
        std::lock_guard<std::mutex> lock(storage.globalPromiseStorageAccessLock);
        storage.promises.erase(self);
    }
    return true;
}

// Only finishes the promise with the cancellation error; it does not stop the work meant to supply
// the result. Returns false if the promise had already finished.
bool LGPromise::cancel() {
    return finishWithError(LGPromiseCancellationError());
}

// Looks at the condition without taking the lock. True stays true, as a finished promise is never
// reopened, but false may be out of date on return.
bool LGPromise::isFinished() const {
    return stateLock_.condition() == 1;
}

bool LGPromise::isCancelled() const {
    stateLock_.lock();
    bool cancelled = _isFinished() && _errorIsCanceledError(promiseResult_->error());
    stateLock_.unlock();
    return cancelled;
}

// Checking the state and queueing the callback happen under one lock, so the promise cannot finish
// between them. A direct call runs after unlocking, since the callback may use the promise again.
void LGPromise::_addBlockOrCallWithResult(LGPromiseBlock block) {
    stateLock_.lock();
    if (_isFinished()) {
        LGPromiseResult stored = *promiseResult_;
        stateLock_.unlock();
        LGPromiseCompletionBlocks::callCompletionBlock(block, stored);
        return;
    }
    completionBlocks_.addCompletionBlock(std::move(block));
    stateLock_.unlock();
}

void LGPromise::addFinishBlock(LGPromiseBlock block) {
    _addBlockOrCallWithResult(std::move(block));
}

// A promise finished without a result drops the callback silently. One finished with both a result
// and an error runs success and error callbacks alike.
void LGPromise::addSuccessBlock(std::function<void(const FKValue&)> block) {
    _addBlockOrCallWithResult([block](const FKValue& r, const FKErrorPtr&) {
        if (!r.isNone()) block(r);
    });
}

void LGPromise::addErrorBlock(std::function<void(const FKErrorPtr&)> block) {
    _addBlockOrCallWithResult([block](const FKValue&, const FKErrorPtr& e) {
        if (e) block(e);
    });
}

// Copies the outcome of source to promise. A result takes precedence, and an error beside it is
// dropped; an outcome with neither is passed on as neither.
void LGPromise::_finishPromiseWithPromise(const LGPromisePtr& promise, const LGPromisePtr& source) {
    source->addFinishBlock([promise](const FKValue& r, const FKErrorPtr& e) {
        if (!r.isNone())
            promise->finishWithResult(r);
        else if (e)
            promise->finishWithError(e);
        else
            promise->finishWithResult(FKValue(), nullptr);
    });
}

// The returned promise finishes only when the promise returned by the block does. Without a result
// the block is skipped and the error moves down the chain, so one catchWithBlock at the end can
// handle failures from several steps.
LGPromisePtr LGPromise::thenWithBlock(std::function<LGPromisePtr(const FKValue&)> block) {
    auto p = init();
    addFinishBlock([p, block](const FKValue& r, const FKErrorPtr& e) {
        LGPromisePtr q = !r.isNone() ? block(r) : promiseWithError(e);
        // A block that returns null finishes the chained promise with neither result nor error,
        // instead of leaving its waiters blocked.
        if (!q) q = promiseWithResult(FKValue());
        _finishPromiseWithPromise(p, q);
    });
    return p;
}

// Runs the block whenever there is an error, even beside a result. Otherwise the result passes
// through unchanged.
LGPromisePtr LGPromise::catchWithBlock(std::function<LGPromisePtr(const FKErrorPtr&)> block) {
    auto p = init();
    addFinishBlock([p, block](const FKValue& r, const FKErrorPtr& e) {
        LGPromisePtr q = e ? block(e) : promiseWithResult(r);
        if (!q) q = promiseWithResult(FKValue());
        _finishPromiseWithPromise(p, q);
    });
    return p;
}

// Handles the promises strictly in list order, registering on the next one after the current one
// has finished. That order lets the shared results vector do without a lock. It also means a
// failure further down the list goes unnoticed until the promises before it have finished.
void LGPromise::_configureAllPromise(const LGPromisePtr& all,
                                     std::shared_ptr<std::vector<FKValue>> results,
                                     std::shared_ptr<const std::vector<LGPromisePtr>> promises,
                                     size_t index) {
    (*promises)[index]->addFinishBlock(
        [all, results, promises, index](const FKValue& r, const FKErrorPtr& e) {
            if (e) {
                // With three promises where the second fails, the third is cancelled and the
                // combined promise takes the second's error.
                for (size_t i = index + 1; i < promises->size(); ++i) (*promises)[i]->cancel();
                all->finishWithError(e);
                return;
            }
            // An absent result becomes null, so each position in the array still matches its
            // promise.
            results->push_back(r.isNone() ? FKValue::null() : r);
            if (index + 1 == promises->size())
                all->finishWithResult(FKValue(FKArray(*results)));
            else
                _configureAllPromise(all, results, promises, index + 1);
        });
}

LGPromisePtr LGPromise::promiseWithAll(const std::vector<LGPromisePtr>& promises) {
    auto all = init();
    // With nothing to wait for, no callback would ever finish the promise, so an empty list gives
    // an empty array at once.
    if (promises.empty()) {
        all->finishWithResult(FKValue(FKArray{}));
        return all;
    }
    _configureAllPromise(all, std::make_shared<std::vector<FKValue>>(),
                         std::make_shared<const std::vector<LGPromisePtr>>(promises), 0);
    return all;
}

// Tries the promises in list order, not in order of finishing: a slow first promise holds back a
// second that is already done. The first one without an error wins, even if it has no result, and
// those after it are cancelled. If all fail, the last error is reported.
void LGPromise::_configureAnyPromise(const LGPromisePtr& any,
                                     std::shared_ptr<const std::vector<LGPromisePtr>> promises,
                                     size_t index) {
    (*promises)[index]->addFinishBlock(
        [any, promises, index](const FKValue& r, const FKErrorPtr& e) {
            if (!e) {
                for (size_t i = index + 1; i < promises->size(); ++i) (*promises)[i]->cancel();
                any->finishWithResult(r);
            } else if (index + 1 == promises->size()) {
                any->finishWithError(e);
            } else {
                _configureAnyPromise(any, promises, index + 1);
            }
        });
}

LGPromisePtr LGPromise::promiseWithAny(const std::vector<LGPromisePtr>& promises) {
    auto any = init();
    // An empty list finishes at once with neither a result nor an error.
    if (promises.empty()) {
        any->finishWithResult(FKValue(), nullptr);
        return any;
    }
    _configureAnyPromise(any, std::make_shared<const std::vector<LGPromisePtr>>(promises), 0);
    return any;
}

FKValue LGPromise::asValue() {
    return FKValue(FKObjectPtr(weakSelf(this).lock()));
}

LGPromisePtr LGPromise::fromValue(const FKValue& value) {
    auto p = value.asObject<LGPromise>();
    // Values hand out const objects, so the cast is needed to finish or cancel the promise. A
    // value that is not a promise gives null.
    return p ? std::const_pointer_cast<LGPromise>(p) : nullptr;
}

// Searches nested arrays and dictionaries depth first and returns the first promise still
// unfinished. The result of a finished promise is not searched for further promises.
LGPromisePtr LGPromise::_findUnfinishedPromise(const FKValue& composition) {
    if (auto p = fromValue(composition)) return p->isFinished() ? nullptr : p;
    if (const FKArray* a = composition.asArray()) {
        for (const auto& e : *a)
            if (auto p = _findUnfinishedPromise(e)) return p;
    } else if (const FKDictionary* d = composition.asDictionary()) {
        for (const auto& [k, e] : *d)
            if (auto p = _findUnfinishedPromise(e)) return p;
    }
    return nullptr;
}

// Builds a copy of the composition with each promise replaced by its result and other values
// unchanged. A promise that failed or has no result becomes null, and its error is collected only
// if the caller passes a list.
FKValue LGPromise::_resultOfComposition(const FKValue& composition,
                                        std::vector<FKErrorPtr>* errors) {
    if (auto p = fromValue(composition)) {
        p->stateLock_.lock();
        std::optional<LGPromiseResult> r = p->promiseResult_;
        p->stateLock_.unlock();
        if (r && r->error() && errors) errors->push_back(r->error());
        return r && !r->result().isNone() ? r->result() : FKValue::null();
    }
    if (const FKArray* a = composition.asArray()) {
        FKArray out;
        for (const auto& e : *a) out.push_back(_resultOfComposition(e, errors));
        return FKValue(std::move(out));
    }
    if (const FKDictionary* d = composition.asDictionary()) {
        FKDictionary out;
        for (const auto& [k, e] : *d) out.emplace(k, _resultOfComposition(e, errors));
        return FKValue(std::move(out));
    }
    return composition;
}

// Waits for one unfinished promise, then scans the whole composition again, until none is left.
// Since finished promises stay finished, each round makes progress.
void LGPromise::_setupCompositePromise(const LGPromisePtr& promise, const FKValue& composition) {
    LGPromisePtr next = _findUnfinishedPromise(composition);
    if (!next) {
        // Errors are not collected here, so a failed member does not fail the whole: {"a": promise
        // of 1, "b": failed promise} finishes with {"a": 1, "b": null}.
        promise->finishWithResult(_resultOfComposition(composition, nullptr));
        return;
    }
    next->addFinishBlock([promise, composition](const FKValue&, const FKErrorPtr&) {
        _setupCompositePromise(promise, composition);
    });
}

LGPromisePtr LGPromise::promiseWithComposition(const FKValue& composition) {
    auto p = init();
    _setupCompositePromise(p, composition);
    return p;
}

// Walks the same nested structure as the search above. Promises that have already finished keep
// their outcome.
void LGPromise::cancelPromisesInComposition(const FKValue& composition) {
    if (auto p = fromValue(composition)) {
        p->cancel();
    } else if (const FKArray* a = composition.asArray()) {
        for (const auto& e : *a) cancelPromisesInComposition(e);
    } else if (const FKDictionary* d = composition.asDictionary()) {
        for (const auto& [k, e] : *d) cancelPromisesInComposition(e);
    }
}

// Blocks the calling thread until the promise finishes or the date passes, so it must not run on
// the thread that is needed to finish the promise. A timeout reports LGErrorPromiseTimeout and
// leaves the promise unfinished.
FKValue LGPromise::resultBeforeDate(const FKDate& date, FKErrorPtr* error) {
    dispatch_time_t deadline = DISPATCH_TIME_FOREVER;
    if (!(date == FKDate::distantFuture())) {
        double seconds = date.timeIntervalSinceNow();
        uint64_t ns = LGSaturatingNanoseconds(seconds);
        // dispatch_time takes a signed count, so a wait beyond INT64_MAX nanoseconds, about 292
        // years, becomes endless. A past date gives 0, so there is no real wait.
        deadline = ns >= uint64_t(INT64_MAX) ? DISPATCH_TIME_FOREVER
                                             : dispatch_time(DISPATCH_TIME_NOW, int64_t(ns));
    }
    if (!stateLock_.lockWhenCondition(1, deadline)) {
        FKSetError(error, LGError(LGErrorPromiseTimeout));
        return {};
    }
    LGPromiseResult r = *promiseResult_;
    stateLock_.unlock();
    // The error is reported only when there is no result; a promise finished with both returns its
    // result and leaves the caller's error untouched.
    if (r.result().isNone()) FKSetError(error, r.error());
    return r.result();
}

FKValue LGPromise::resultWithError(FKErrorPtr* error) {
    return resultBeforeDate(FKDate::distantFuture(), error);
}

FKValue LGPromise::resultWithTimeout(double seconds, FKErrorPtr* error) {
    return resultBeforeDate(FKDate::dateWithTimeIntervalSinceNow(seconds), error);
}

// Discards the outcome, so the caller must query the promise to tell success from failure.
void LGPromise::waitUntilFinished() {
    resultWithError(nullptr);
}

void LGPromise::waitUntilFinishedWithTimeout(double seconds) {
    resultWithTimeout(seconds, nullptr);
}

// The handler holds the promise weakly. An unfinished promise from init stays alive through the
// process-wide set, so the handler still reaches it after its maker let go; once the promise is
// gone, a late call does nothing.
std::function<void(const FKValue&, const FKErrorPtr&)> LGPromise::completionHandlerAdapter() {
    auto weak = weakSelf(this);
    return [weak](const FKValue& r, const FKErrorPtr& e) {
        if (auto p = weak.lock()) p->finishWithResult(r, e);
    };
}

std::function<void(bool, const FKErrorPtr&)> LGPromise::boolCompletionHandlerAdapter() {
    auto weak = weakSelf(this);
    return [weak](bool ok, const FKErrorPtr& e) {
        // False becomes an absent result, not a false value, so false without an error finishes
        // the promise with neither.
        if (auto p = weak.lock()) p->finishWithResult(ok ? FKValue(true) : FKValue(), e);
    };
}

// For operations that report nothing but failure: a null error counts as success and gives the
// result true.
std::function<void(const FKErrorPtr&)> LGPromise::errorOnlyCompletionHandlerAdapter() {
    auto weak = weakSelf(this);
    return [weak](const FKErrorPtr& e) {
        if (auto p = weak.lock()) {
            if (e)
                p->finishWithError(e);
            else
                p->finishWithResult(FKValue(true));
        }
    };
}

std::function<void(const FKValue&, const FKErrorPtr&)>
LGPromise::nilValueCompletionHandlerAdapter() {
    auto weak = weakSelf(this);
    return [weak](const FKValue& r, const FKErrorPtr& e) {
        auto p = weak.lock();
        if (!p) return;
        // A call with neither value nor error counts as success here and yields null, where
        // completionHandlerAdapter would finish with neither. A value given with an error wins,
        // and the error is dropped.
        if (r.isNone() && !e)
            p->finishWithResult(FKValue::null());
        else if (!r.isNone())
            p->finishWithResult(r);
        else
            p->finishWithError(e);
    };
}
