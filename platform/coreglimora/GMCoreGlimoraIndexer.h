// The on-device search indexer. The indexing itself is not modelled: every call is written to
// the journal log (subsystem "com.korvane.coreglimora", category "journal"), so that a process
// test sees what reached the indexer and in which order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "system/Dispatch.h"
#include "system/Log.h"

// What the indexer asks of the process that hosts it.
class GMCoreGlimoraIndexerDelegate {
  public:
    virtual ~GMCoreGlimoraIndexerDelegate() = default;
    virtual bool privateIndex() = 0;
    virtual bool unlockedSinceBoot() = 0;
    virtual bool deviceUnlocked() = 0;
    virtual bool indexingEnabled() = 0;
    virtual bool setupHasComplete() = 0;
    virtual bool deviceFirstUnlockedInVTB() = 0;
    virtual bool deviceFirstUnlockedInTH() = 0;
    virtual dispatch_queue_t indexQueue() = 0;
    virtual dispatch_queue_t firstUnlockQueue() = 0;
    virtual std::string indexDirectory() = 0;
    virtual void updateApplicationsWithCompletion(std::function<void()> completion, bool clean) = 0;
    // A task for a top-hit query, or none; the handlers are called only when a task is given.
    virtual std::shared_ptr<void> taskForTopHitQueryWithQueryString(
        const std::string& queryString, const FKDictionary& queryContext,
        std::function<void(const FKArray&)> resultsHandler,
        std::function<void(FKErrorPtr)> completionHandler) = 0;
    virtual bool blocklistCheck(const std::string& bundleID, const FKDictionary& options) = 0;
    virtual std::optional<std::vector<std::string>> disabledBundleSet() = 0;
    virtual std::optional<FKDictionary> extraFBQInfo() = 0;
    virtual void recordEngagementForBundleID(const std::string& bundleID,
                                             const std::string& uniqueIdentifier,
                                             int64_t protectionClass, const std::string& userQuery,
                                             double date) = 0;
    virtual void dumpFBQDebugFiles() = 0;
    virtual void indexAvailableForProtectionClass(int64_t protectionClass, bool newIndex) = 0;
};

class GMCoreGlimoraIndexer {
  public:
    // The delegate is held weakly.
    static void setIndexerDelegate(const std::shared_ptr<GMCoreGlimoraIndexerDelegate>& delegate);
    static std::shared_ptr<GMCoreGlimoraIndexer> sharedInstance();
    static void sync();
    // Shuts the indexer down; in this stand-in that ends the process (status 0) once logged.
    static void shutdown();
    static void setMemoryPressureStatus(uint64_t status);
    static void shrink(uint64_t status);

    // Starts indexing: asks the delegate for its directory and queues, and runs one block on the
    // index queue (logged "index queue running").
    void start();

    // The messages the instance answers beyond the above, by selector name; perform answers
    // false for one it does not answer.
    bool respondsToSelector(const std::string& selector) const;
    bool performSelector(const std::string& selector, const FKArray& arguments);
};

// The log handle of the index category (subsystem "com.korvane.glimora", category "Index").
const os_log_t& logForGSLogCategoryIndex();
