/*
 * Collects diagnostics files from the accessories of the homes in which this device is the primary
 * resident, and returns them as attachments. A request first waits for home data, a wait that the
 * home manager's delegate callback ends, then starts a transfer for each supporting accessory and
 * waits for them as a group, with a time limit that grows with their number. Completions add to a
 * shared list until the request closes it. `lock_` guards the current sync and manager; the list
 * has its own lock, because completions can outlive the request.
 */
#include "AccessoryDiagnosticsExtension.h"

#include <algorithm>
#include <mutex>

#include "domvarbase/DVBProductInfo.h"

namespace {

constexpr uint64_t kCapabilityBit =
    2;  // the bit each supported-diagnostics property is tested with
constexpr uint64_t kPrimaryResidentStatus = 2;
constexpr int64_t kProductVariant = 3;
// The wait is 120 s plus 10 s for each transfer, up to 600 s.
constexpr int64_t kBaseTransferTimeout = 120 * int64_t(NSEC_PER_SEC);
constexpr int64_t kPerTransferTimeout = 10 * int64_t(NSEC_PER_SEC);
constexpr int64_t kMaxTransferTimeout = 600 * int64_t(NSEC_PER_SEC);

// The component of a report: the parameter when it is a number.
std::optional<FKValue> componentOf(const FKDictionary& parameters) {
    // A missing or non-numeric component is not a failure: the gathering goes on, just without
    // audio clips.
    auto it = parameters.find(AccessoryDiagnosticsExtension::kComponentIDParameter);
    if (it == parameters.end() || !it->second.isNumber()) return std::nullopt;
    return it->second;
}

// Whether the component is exactly the audio-clip component (a number equal to it, of any
// number kind; a truth value or a fraction never is).
bool isAudioClipComponent(const std::optional<FKValue>& component) {
    if (!component) return false;
    const int64_t k = AccessoryDiagnosticsExtension::kAudioClipComponent;
    // The number kinds are tried in turn and the first that fits decides, so a value held as a
    // double still matches if it equals the constant exactly.
    if (auto i = component->asInt64()) return *i == k;
    if (auto u = component->asUInt64()) return *u == uint64_t(k);
    if (auto d = component->asDouble()) return *d == double(k);
    return false;
}

}  // namespace

const os_log_t& AccessoryDiagnosticsExtension::logCategory() {
    static const os_log_t handle = DVBCreateOsLogHandle("AccessoryDiagnostics");
    return handle;
}

int64_t AccessoryDiagnosticsExtension::transferTimeoutNanosecondsForRequestCount(uint64_t n) {
    // Counted so that no count overflows: anything past the cap is the cap.
    const uint64_t room =
        uint64_t(kMaxTransferTimeout - kBaseTransferTimeout) / kPerTransferTimeout;
    // `room` is (600 - 120) / 10 = 48. A count of 47 gives 590 s, while 48 or more returns 600 s
    // here, before the count is cast and multiplied.
    if (n >= room) return kMaxTransferTimeout;
    return std::min(kBaseTransferTimeout + int64_t(n) * kPerTransferTimeout, kMaxTransferTimeout);
}

dispatch_time_t AccessoryDiagnosticsExtension::getTransferTimeoutForRequestCount(uint64_t n) {
    // The deadline counts from the moment of this call, so call it right before waiting.
    return dispatch_time(DISPATCH_TIME_NOW, transferTimeoutNanosecondsForRequestCount(n));
}

std::vector<std::shared_ptr<PHAttachmentItem>>
AccessoryDiagnosticsExtension::attachmentsForParameters(const FKDictionary& parameters) {
    if (DVBProductInfo::productInfo()->productVariant() != kProductVariant) return {};
    const os_log_t log = DVBGetOsLogHandle(this);
    const std::string id = DVBGetLogIdentifier(this);
    os_log_info(log, "%{public}@Starting accessory diagnostics extension for FBQ", id);
    // Shared ownership lets a completion that arrives after the time limit still find a valid
    // list.
    auto gathered = std::make_shared<Gathered>();

    if (!syncHomeData()) return {};

    std::optional<FKValue> component = componentOf(parameters);
    std::shared_ptr<DVHomeManager> manager;
    {
        // The pointer is copied under the lock and used outside it, so this request keeps its
        // manager even if another one replaces the member.
        std::lock_guard<os_unfair_lock> guard(lock_);
        manager = homeManager_;
    }
    auto homes = manager->homes();
    os_log_info(log, "%{public}@Filing bugvault for component %@.", id, component);
    os_log_info(log, "%{public}@Iterating over %lu homes.", id, homes.size());

    dispatch_group_t transfers = dispatch_group_create();
    uint64_t requests = 0;
    for (const auto& home : homes) {
        auto accessories = home->accessories();
        if (isPrimaryResident(home)) {
            os_log(log,
                   "%{public}@This device is the primary resident in home %@ with %lu accessories.",
                   id, home->name(), accessories.size());
            requests +=
                maybeAttachDiagnosticsFromAccessories(accessories, component, gathered, transfers);
        } else {
            os_log_debug(log,
                         "%{public}@This device is NOT the primary resident in home %@ with %lu "
                         "accessories.",
                         id, home->name(), accessories.size());
        }
    }

    const int64_t timeout = transferTimeoutNanosecondsForRequestCount(requests);
    // With no transfers started the group is empty and the wait returns at once. After a timeout,
    // the attachments gathered so far are still returned.
    if (dispatch_group_wait(transfers, getTransferTimeoutForRequestCount(requests)) != 0)
        os_log_error(log,
                     "%{public}@Failed to complete all diagnostic transfers before %lld seconds.",
                     id, static_cast<long long>(timeout / int64_t(NSEC_PER_SEC)));

    std::lock_guard<os_unfair_lock> guard(gathered->lock);
    // Closing and copying happen under one lock, so a late completion either got its item in
    // before the copy or sees `closed` and drops it.
    gathered->closed = true;
    return gathered->attachments;
}

bool AccessoryDiagnosticsExtension::syncHomeData() {
    auto sync = std::make_shared<Sync>();
    // The group must be entered, and the sync and manager stored, before the delegate is set. An
    // update arriving earlier would not match the stored manager and would be ignored, leaving the
    // wait to time out.
    dispatch_group_enter(sync->group);
    auto manager = DVHomeManager::initWithOptions(kHomeManagerOptions);
    {
        std::lock_guard<os_unfair_lock> guard(lock_);
        homeSync_ = sync;
        homeManager_ = manager;
    }
    manager->setDelegate(weak_from_this());
    if (dispatch_group_wait(
            sync->group,
            dispatch_time(DISPATCH_TIME_NOW, kHomeDataWaitSeconds * int64_t(NSEC_PER_SEC))) != 0) {
        os_log_error(DVBGetOsLogHandle(this), "%{public}@Failed to retrieve home data.",
                     DVBGetLogIdentifier(this));
        return false;
    }
    return true;
}

void AccessoryDiagnosticsExtension::homeManagerDidUpdateHomes(
    const std::shared_ptr<DVHomeManager>& manager) {
    os_log_info(DVBGetOsLogHandle(this),
                "%{public}@homeManagerDidUpdateHomes called, home data is populated",
                DVBGetLogIdentifier(this));
    dispatch_group_t leave;
    {
        std::lock_guard<os_unfair_lock> guard(lock_);
        // Only the first update of the current sync's manager ends its wait; later updates, and
        // those of an earlier request's manager, change nothing.
        if (!homeSync_ || homeSync_->left || manager != homeManager_) return;
        homeSync_->left = true;
        // The group is taken out under the lock but left after unlocking, so the woken request
        // does not contend for `lock_`.
        leave = homeSync_->group;
    }
    dispatch_group_leave(leave);
}

bool AccessoryDiagnosticsExtension::isPrimaryResident(const std::shared_ptr<DVHome>& home) const {
    for (const auto& resident : home->residentDevices())
        if ((resident->status() & kPrimaryResidentStatus) && resident->isCurrentDevice())
            return true;
    return false;
}

uint64_t AccessoryDiagnosticsExtension::maybeAttachDiagnosticsFromAccessories(
    const std::vector<std::shared_ptr<DVAccessory>>& accessories,
    const std::optional<FKValue>& component, const std::shared_ptr<Gathered>& attachments,
    const dispatch_group_t& group) {
    const os_log_t log = DVBGetOsLogHandle(this);
    const std::string id = DVBGetLogIdentifier(this);
    uint64_t started = 0;
    for (const auto& accessory : accessories) {
        if (!accessorySupportsDiagnostics(accessory)) {
            os_log_debug(log, "%{public}@Accessory %@/%@ does NOT support diagnostics, skipping.",
                         id, accessory->uuid(), accessory->name());
            continue;
        }
        os_log(log, "%{public}@Accessory %@/%@ supports diagnostics, retrieving logs.", id,
               accessory->uuid(), accessory->name());
        auto options = getDiagnosticsOptionsForAccessory(accessory, component);
        // Entering comes before the transfer starts, since a completion that ran first would leave
        // a group not yet entered.
        dispatch_group_enter(group);
        ++started;
        // The completion keeps alive only what it touches: the list, the group, the handle.
        accessory->initiateDiagnosticsTransferWithOptions(
            options,
            [attachments, group, log, id, uuid = accessory->uuid()](
                std::shared_ptr<DVAccessoryDiagnosticsMetadata> metadata, FKErrorPtr error) {
                if (error) {
                    os_log_error(log, "%{public}@Error retrieving diagnostics for accessory %@: %@",
                                 id, uuid, error);
                } else if (auto item = PHAttachmentItem::attachmentWithPath(
                               metadata ? metadata->snapshotPath() : std::string())) {
                    std::lock_guard<os_unfair_lock> guard(attachments->lock);
                    if (!attachments->closed) attachments->attachments.push_back(std::move(item));
                }
                // Reached after an error, a missing attachment and a closed list alike. A path
                // that skipped it would hold the request until its time limit.
                dispatch_group_leave(group);
            });
    }
    return started;
}

std::shared_ptr<DVAccessoryDiagnosticsOptions>
AccessoryDiagnosticsExtension::getDiagnosticsOptionsForAccessory(
    const std::shared_ptr<DVAccessory>& accessory, const std::optional<FKValue>& component) const {
    // The accessory is asked about audio clips only for the audio-clip component.
    const bool audioClips =
        isAudioClipComponent(component) && accessorySupportsAudioClips(accessory);
    // The size stays unset unless the accessory reports that it can be configured.
    std::optional<uint64_t> logSize;
    if (configurableMaxLogSizeSupportedOnAccessory(accessory)) logSize = kMaxLogSizeBytes;
    return DVAccessoryDiagnosticsOptions::initWithLogSizeBytes(logSize, 0, 2, false, audioClips,
                                                               false);
}

bool AccessoryDiagnosticsExtension::accessorySupportsDiagnostics(
    const std::shared_ptr<DVAccessory>& accessory) const {
    auto supported = accessory->supportedDiagnostics();
    // A missing description counts as no support. The mask tests one bit: types 2 and 3 pass, 1
    // and 4 do not.
    return supported && (supported->supportedTypes() & kCapabilityBit);
}

bool AccessoryDiagnosticsExtension::accessorySupportsAudioClips(
    const std::shared_ptr<DVAccessory>& accessory) const {
    auto supported = accessory->supportedDiagnostics();
    const bool yes = supported && (supported->supportedAudio() & kCapabilityBit);
    if (yes)
        os_log_info(DVBGetOsLogHandle(this), "%{public}@Audio clips are%s supported on %@/%@.",
                    DVBGetLogIdentifier(this), "", accessory->name(), accessory->uuid());
    else
        os_log_info(DVBGetOsLogHandle(this), "%{public}@Audio clips are%s supported on %@/%@.",
                    DVBGetLogIdentifier(this), " not", accessory->name(), accessory->uuid());
    return yes;
}

bool AccessoryDiagnosticsExtension::configurableMaxLogSizeSupportedOnAccessory(
    const std::shared_ptr<DVAccessory>& accessory) const {
    auto supported = accessory->supportedDiagnostics();
    const bool yes = supported && (supported->supportedOptions() & kCapabilityBit);
    if (yes)
        os_log_info(DVBGetOsLogHandle(this),
                    "%{public}@Configurable max log size is%s supported on %@/%@.",
                    DVBGetLogIdentifier(this), "", accessory->name(), accessory->uuid());
    else
        os_log_info(DVBGetOsLogHandle(this),
                    "%{public}@Configurable max log size is%s supported on %@/%@.",
                    DVBGetLogIdentifier(this), " not", accessory->name(), accessory->uuid());
    return yes;
}
