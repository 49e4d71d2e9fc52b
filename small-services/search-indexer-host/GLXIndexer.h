// The search-indexer host: makes the indexer's queues, answers the indexer's questions about the
// device with fixed values and passes signals and memory pressure on to it.
#pragma once

#include <memory>
#include <string>

#include "coreglimora/GMCoreGlimoraIndexer.h"
#include "glimoradaemon/GDSignalHandler.h"
#include "system/Dispatch.h"

class GLXIndexExtensionManager;

class GLXIndexer final : public GDSignalHandlerDelegate,
                         public GMCoreGlimoraIndexerDelegate,
                         public std::enable_shared_from_this<GLXIndexer> {
  public:
    // The memory-status flags the host asks the signal handler for.
    static constexpr uint64_t kMemoryStatusFlags = 0x37;

    // Makes the host and starts the indexer; null when it could not be made.
    static std::shared_ptr<GLXIndexer> make();

    // GDSignalHandlerDelegate
    void didReceiveSignal(int signal) override;
    void didReceiveMemoryPressureNotification(uint64_t status) override;
    void shutdown();

    // GMCoreGlimoraIndexerDelegate
    bool privateIndex() override { return false; }
    bool unlockedSinceBoot() override { return true; }
    bool deviceUnlocked() override { return true; }
    bool indexingEnabled() override { return true; }
    bool setupHasComplete() override { return true; }
    bool deviceFirstUnlockedInVTB() override { return deviceFirstUnlockedInVTB_; }
    bool deviceFirstUnlockedInTH() override { return deviceFirstUnlockedInVTB_; }
    dispatch_queue_t indexQueue() override { return indexQueue_; }
    dispatch_queue_t firstUnlockQueue() override { return firstUnlockQueue_; }
    std::string indexDirectory() override;
    void updateApplicationsWithCompletion(std::function<void()> completion, bool clean) override;
    std::shared_ptr<void> taskForTopHitQueryWithQueryString(
        const std::string& queryString, const FKDictionary& queryContext,
        std::function<void(const FKArray&)> resultsHandler,
        std::function<void(FKErrorPtr)> completionHandler) override;
    bool blocklistCheck(const std::string&, const FKDictionary&) override { return false; }
    std::optional<std::vector<std::string>> disabledBundleSet() override { return std::nullopt; }
    std::optional<FKDictionary> extraFBQInfo() override { return std::nullopt; }
    void recordEngagementForBundleID(const std::string&, const std::string&, int64_t,
                                     const std::string&, double) override {}
    void dumpFBQDebugFiles() override {}
    void indexAvailableForProtectionClass(int64_t, bool) override {}

    // Any other message: forwarded to the indexer instance when it answers it; false (not
    // handled) otherwise.
    bool forwardMessage(const std::string& selector, const FKArray& arguments);

    dispatch_queue_t notificationQueue() const { return notificationQueue_; }
    const std::shared_ptr<GMCoreGlimoraIndexer>& indexer() const { return indexer_; }

    struct Token {};
    explicit GLXIndexer(Token) {}

  private:
    void initialise();

    std::shared_ptr<GMCoreGlimoraIndexer> indexer_;
    dispatch_queue_t indexQueue_;
    dispatch_queue_t notificationQueue_;
    dispatch_queue_t firstUnlockQueue_;
    dispatch_source_t firstUnlockTimer_;      // not set by the host
    int32_t keybagLockStateNotifyToken_ = 0;  // not set by the host
    bool deviceFirstUnlockedInVTB_ = false;
    std::weak_ptr<GLXIndexExtensionManager> extensionDelegate_;  // not set by the host
};
