// Promises: a one-shot result or error with success, error and finish callbacks, chaining,
// combinators and blocking waits. Every unfinished promise is kept alive by a process-wide set
// until it finishes, so a caller may drop a promise after adding its callbacks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fundra/FKDate.h"
#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "system/ConditionLock.h"

// The stored outcome of a finished promise: either, both or neither may be present.
class LGPromiseResult {
  public:
    LGPromiseResult(FKValue result, FKErrorPtr error)
        : result_(std::move(result)), error_(std::move(error)) {}
    const FKValue& result() const { return result_; }
    const FKErrorPtr& error() const { return error_; }

  private:
    FKValue result_;
    FKErrorPtr error_;
};

using LGPromiseBlock = std::function<void(const FKValue& result, const FKErrorPtr& error)>;

// The callbacks waiting for a promise, in the order they were added.
class LGPromiseCompletionBlocks {
  public:
    void addCompletionBlock(LGPromiseBlock block);
    void addSuccessBlock(std::function<void(const FKValue&)> block);
    void addErrorBlock(std::function<void(const FKErrorPtr&)> block);
    static void callCompletionBlock(const LGPromiseBlock& block, const LGPromiseResult& result);
    static void callSuccessBlock(const std::function<void(const FKValue&)>& block,
                                 const LGPromiseResult& result);
    static void callErrorBlock(const std::function<void(const FKErrorPtr&)>& block,
                               const LGPromiseResult& result);
    // Takes the list (emptying it) and calls every callback outside the lock.
    void flushCompletionBlocksWithPromiseResult(const LGPromiseResult& result);

  private:
    std::mutex mutex_;
    std::vector<LGPromiseBlock> completionBlocks_;
};

class LGPromise;
using LGPromisePtr = std::shared_ptr<LGPromise>;

class LGPromise : public FKObject {
  public:
    // An unfinished promise, registered in the process-wide set.
    static LGPromisePtr init();
    static LGPromisePtr promiseWithResult(FKValue result);
    static LGPromisePtr promiseWithError(FKErrorPtr error);

    // Whether this call finished the promise.
    bool finishWithResult(FKValue result, FKErrorPtr error);
    bool finishWithResult(FKValue result) { return finishWithResult(std::move(result), nullptr); }
    bool finishWithError(FKErrorPtr error) { return finishWithResult(FKValue(), std::move(error)); }
    bool cancel();

    bool isFinished() const;
    bool isCancelled() const;

    void addSuccessBlock(std::function<void(const FKValue&)> block);
    void addErrorBlock(std::function<void(const FKErrorPtr&)> block);
    void addFinishBlock(LGPromiseBlock block);

    LGPromisePtr thenWithBlock(std::function<LGPromisePtr(const FKValue&)> block);
    LGPromisePtr catchWithBlock(std::function<LGPromisePtr(const FKErrorPtr&)> block);

    // A promise of the list of the results, in list order; the first failure cancels the later
    // promises and fails it. An empty list gives an empty list.
    static LGPromisePtr promiseWithAll(const std::vector<LGPromisePtr>& promises);
    // A promise of the first result; a failure moves on to the next, the last failure fails it.
    // An empty list gives a promise finished with nothing.
    static LGPromisePtr promiseWithAny(const std::vector<LGPromisePtr>& promises);
    // Nested lists and dictionaries holding promises (as objects) and plain values: a promise
    // of the same structure with the results in place (the null object for no result).
    static LGPromisePtr promiseWithComposition(const FKValue& composition);
    static void cancelPromisesInComposition(const FKValue& composition);

    // Blocking waits; a wait that runs out of time reports LGError 400.
    FKValue resultBeforeDate(const FKDate& date, FKErrorPtr* error);
    FKValue resultWithError(FKErrorPtr* error);
    FKValue resultWithTimeout(double seconds, FKErrorPtr* error);
    void waitUntilFinished();
    void waitUntilFinishedWithTimeout(double seconds);

    // Callbacks that finish the promise (held weakly; a late call does nothing).
    std::function<void(const FKValue&, const FKErrorPtr&)> completionHandlerAdapter();
    std::function<void(bool, const FKErrorPtr&)> boolCompletionHandlerAdapter();
    std::function<void(const FKErrorPtr&)> errorOnlyCompletionHandlerAdapter();
    std::function<void(const FKValue&, const FKErrorPtr&)> nilValueCompletionHandlerAdapter();

    // The promise as a value (to put into a composition), and back.
    FKValue asValue();
    static LGPromisePtr fromValue(const FKValue& value);

    std::string className() const override { return "LGPromise"; }

    LGPromise() = default;

  private:
    void _addBlockOrCallWithResult(LGPromiseBlock block);
    bool _isFinished() const { return promiseResult_.has_value(); }
    static void _configureAllPromise(const LGPromisePtr& all,
                                     std::shared_ptr<std::vector<FKValue>> results,
                                     std::shared_ptr<const std::vector<LGPromisePtr>> promises,
                                     size_t index);
    static void _configureAnyPromise(const LGPromisePtr& any,
                                     std::shared_ptr<const std::vector<LGPromisePtr>> promises,
                                     size_t index);
    static void _finishPromiseWithPromise(const LGPromisePtr& promise, const LGPromisePtr& source);
    static LGPromisePtr _findUnfinishedPromise(const FKValue& composition);
    static FKValue _resultOfComposition(const FKValue& composition,
                                        std::vector<FKErrorPtr>* errors);
    static void _setupCompositePromise(const LGPromisePtr& promise, const FKValue& composition);

    LGPromiseCompletionBlocks completionBlocks_;
    std::optional<LGPromiseResult> promiseResult_;  // guarded by stateLock_
    mutable SystemConditionLock stateLock_{0};
    bool registered_ = false;  // in the process-wide set until finished (set before it is shared)
};

// The cancellation error: FKMorvoErrorDomain 3072.
FKErrorPtr LGPromiseCancellationError();
bool _errorIsCanceledError(const FKErrorPtr& error);
// Seconds to nanoseconds for timers and waits, saturating (NaN and negative give 0).
uint64_t LGSaturatingNanoseconds(double seconds);
