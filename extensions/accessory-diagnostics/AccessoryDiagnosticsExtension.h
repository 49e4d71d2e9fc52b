// The accessory diagnostics extension's principal object. When a problem report is filed on a
// home hub, it gathers diagnostics from the accessories of every home in which this device is
// the primary resident and hands them back as attachments. It waits a bounded time for the home
// data and for the transfers, then answers with what it has.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "domvar/DVHomeManager.h"
#include "domvarbase/DVBLogging.h"
#include "faultscope/PHExtensionProvider.h"
#include "system/Dispatch.h"
#include "system/Lock.h"

class AccessoryDiagnosticsExtension final
    : public PHExtensionProvider,
      public DVHomeManagerDelegate,
      public DVBLogging,
      public std::enable_shared_from_this<AccessoryDiagnosticsExtension> {
  public:
    // The request parameter naming the component a report is filed for, and the component
    // whose reports carry audio clips.
    static constexpr const char* kComponentIDParameter = "componentID";
    static constexpr int64_t kAudioClipComponent = 1173134;
    static constexpr uint64_t kMaxLogSizeBytes = 52428800;
    static constexpr uint64_t kHomeManagerOptions = 0x8A00;
    static constexpr int64_t kHomeDataWaitSeconds = 10;

    // Blocks the caller while it waits for home data and transfers.
    std::vector<std::shared_ptr<PHAttachmentItem>> attachmentsForParameters(
        const FKDictionary& parameters) override;
    void homeManagerDidUpdateHomes(const std::shared_ptr<DVHomeManager>& manager) override;

    static const os_log_t& logCategory();
    os_log_t logHandle() const override { return logCategory(); }
    std::string logIdentifier() const override { return "AccessoryDiagnosticsExtension"; }

    // How long to wait for n transfers: 120 s and 10 s per transfer, at most 600 s.
    static int64_t transferTimeoutNanosecondsForRequestCount(uint64_t n);
    static dispatch_time_t getTransferTimeoutForRequestCount(uint64_t n);

  private:
    // What one request gathers. Transfer completions keep it alive; once the request has taken
    // the list, later completions change nothing.
    struct Gathered {
        os_unfair_lock lock = OS_UNFAIR_LOCK_INIT;
        std::vector<std::shared_ptr<PHAttachmentItem>> attachments;
        bool closed = false;
    };
    // One home-data sync: its group is left once, by the first update of its manager.
    struct Sync {
        dispatch_group_t group = dispatch_group_create();
        bool left = false;
    };

    bool syncHomeData();
    bool isPrimaryResident(const std::shared_ptr<DVHome>& home) const;
    uint64_t maybeAttachDiagnosticsFromAccessories(
        const std::vector<std::shared_ptr<DVAccessory>>& accessories,
        const std::optional<FKValue>& component, const std::shared_ptr<Gathered>& attachments,
        const dispatch_group_t& group);
    std::shared_ptr<DVAccessoryDiagnosticsOptions> getDiagnosticsOptionsForAccessory(
        const std::shared_ptr<DVAccessory>& accessory,
        const std::optional<FKValue>& component) const;
    bool accessorySupportsDiagnostics(const std::shared_ptr<DVAccessory>& accessory) const;
    bool accessorySupportsAudioClips(const std::shared_ptr<DVAccessory>& accessory) const;
    bool configurableMaxLogSizeSupportedOnAccessory(
        const std::shared_ptr<DVAccessory>& accessory) const;

    // Guards the home manager and the sync (the update callback arrives on the home
    // framework's queue); never held across a call into the framework.
    os_unfair_lock lock_ = OS_UNFAIR_LOCK_INIT;
    std::shared_ptr<DVHomeManager> homeManager_;
    std::shared_ptr<Sync> homeSync_;
};
