/*
 * Turns calls on the indexer into lines of one process-wide journal, kept in memory and also
 * logged. Operations report through record(), whose mutex-guarded state also holds the delegate
 * and the shutdown switch. start() is the one operation that calls into the delegate, so a
 * delegate must be set and still alive by then. The testing functions read or clear the same
 * state.
 */
#include "coreglimora/GMCoreGlimoraIndexer.h"

#include <unistd.h>

#include <mutex>

#include "coreglimora/CoreGlimoraTesting.h"
#include "fundra/FKProcessShared.h"

namespace {

struct State {
    std::mutex mutex;
    std::weak_ptr<GMCoreGlimoraIndexerDelegate> delegate;
    std::vector<std::string> journal;
    bool shutdownEndsProcess = true;
};

// Built on first use, so a call made during another object's static initialisation still finds it
// ready.
State& state() {
    static State s;
    return s;
}

const os_log_t& journalLog() {
    static const os_log_t log = os_log_create("com.korvane.coreglimora", "journal");
    return log;
}

// Takes the state mutex itself, and that mutex is not recursive, so a caller must not hold it.
// Logging comes after the release: with several threads the log may order lines differently from
// the journal.
void record(const std::string& call) {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().journal.push_back(call);
    }
    os_log(journalLog(), "%{public}s", call.c_str());
}

// Messages of the indexer beyond its declared operations.
constexpr const char* kSelectors[] = {"reindexAllItemsWithReason:", "issueDefrag",
                                      "purgeIndexWithReason:"};

}  // namespace

void GMCoreGlimoraIndexer::setIndexerDelegate(
    const std::shared_ptr<GMCoreGlimoraIndexerDelegate>& delegate) {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().delegate = delegate;
    }
    record("setIndexerDelegate:");
}

std::shared_ptr<GMCoreGlimoraIndexer> GMCoreGlimoraIndexer::sharedInstance() {
    static const auto& instance = FKMakeProcessShared<GMCoreGlimoraIndexer>();
    record("sharedInstance");
    return instance;
}

void GMCoreGlimoraIndexer::sync() {
    record("sync");
}

void GMCoreGlimoraIndexer::shutdown() {
    record("shutdown");
    bool end;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        end = state().shutdownEndsProcess;
    }
    // _exit runs no destructors or exit handlers, so the call has to be recorded before this
    // point.
    if (end) ::_exit(0);
}

void GMCoreGlimoraIndexer::setMemoryPressureStatus(uint64_t status) {
    record("setMemoryPressureStatus: " + std::to_string(status));
}

void GMCoreGlimoraIndexer::shrink(uint64_t status) {
    record("shrink: " + std::to_string(status));
}

void GMCoreGlimoraIndexer::start() {
    std::shared_ptr<GMCoreGlimoraIndexerDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // The strong reference keeps the delegate alive through start(). Its methods run after the
        // lock is released, because they may call back into the indexer.
        delegate = state().delegate.lock();
    }
    if (!delegate) {
        record("start: no delegate");
        return;
    }
    record("start: " + delegate->indexDirectory());
    // The two blocks may run on different queues, so their journal lines have no fixed order
    // between them.
    dispatch_async(delegate->indexQueue(), [] { record("index queue running"); });
    dispatch_async(delegate->firstUnlockQueue(), [] { record("first unlock queue running"); });
}

bool GMCoreGlimoraIndexer::respondsToSelector(const std::string& selector) const {
    for (const char* s : kSelectors)
        if (selector == s) return true;
    return false;
}

bool GMCoreGlimoraIndexer::performSelector(const std::string& selector, const FKArray& arguments) {
    if (!respondsToSelector(selector)) return false;
    // Only the argument count is kept: "issueDefrag" with an empty array records "issueDefrag (0
    // arguments)".
    record(selector + " (" + std::to_string(arguments.size()) + " arguments)");
    return true;
}

const os_log_t& logForGSLogCategoryIndex() {
    static const os_log_t log = os_log_create("com.korvane.glimora", "Index");
    return log;
}

std::vector<std::string> CoreGlimoraTestingJournal() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().journal;
}

void CoreGlimoraTestingReset(bool keepProcess) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().journal.clear();
    state().delegate.reset();
    state().shutdownEndsProcess = !keepProcess;
}
