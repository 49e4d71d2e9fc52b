// The public service catalogue as the daemon keeps it: a copy of the catalogue zone of the
// public cloud database in the daemon's defaults suite ("publicDBData", with the zone's change
// token and the time of the last refresh), brought up to date by a change-token fetch of that
// zone. At most one fetch runs at a time; requests that arrive meanwhile are answered with its
// result when it ends. A daily scheduled activity refreshes the copy; readers take the copy at
// once or refresh it first when the refresh interval has passed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRRecord.h"
#include "cirrak/CRRecordID.h"
#include "cirrak/CRServerChangeToken.h"
#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "provisa/PVPublicDBInfo.h"
#include "relm/relm.h"
#include "system/Dispatch.h"
#include "system/Lock.h"

using PVDPublicInfoList = std::vector<std::shared_ptr<const PVPublicDBInfo>>;
using PVDPublicInfoCompletion = std::function<void(std::optional<PVDPublicInfoList>, FKErrorPtr)>;
using PVDPublicInfoEntryCompletion = std::function<void(std::shared_ptr<const PVPublicDBInfo>)>;

// What the scheduled refresh asks of the activity service (the relm calls; tests give their own).
struct PVDActivityCalls {
    std::function<relm_activity_state_t(const relm_activity_t&)> getState = relm_activity_get_state;
    std::function<bool(const relm_activity_t&, relm_activity_state_t)> setState =
        relm_activity_set_state;
    std::function<bool(const relm_activity_t&)> shouldDefer = relm_activity_should_defer;
};

class PVDPublicDBManager : public std::enable_shared_from_this<PVDPublicDBManager> {
  public:
    // The one manager of the process, made (and its daily activity registered) on first use.
    static std::shared_ptr<PVDPublicDBManager> shared();
    // A manager of its own (the process uses shared()); `scheduleActivity` registers the daily
    // refresh.
    static std::shared_ptr<PVDPublicDBManager> make(bool scheduleActivity = true);

    // syncDataWithCirrak: one catalogue fetch (the completion is required; a missing one is
    // logged and nothing is fetched).
    void syncDataWithCirrak(PVDPublicInfoCompletion completion);
    // _syncDataWithCirrakRefreshTask:completion: the same, for the scheduled activity.
    void syncDataWithCirrakRefreshTask(relm_activity_t activity,
                                       PVDPublicInfoCompletion completion);
    // Whether the refresh interval has passed since "publicDBLastRefreshTS" (YES when missing).
    bool shouldUseCirrak() const;
    // An entry from a catalogue record / from a dictionary with the same field keys (testing
    // profiles); nothing without a service name and ID.
    static std::shared_ptr<PVPublicDBInfo> createPublicDBInfoObject(const CRRecordPtr& record);
    static std::shared_ptr<PVPublicDBInfo> createPublicDBInfoObjectFromDictionary(
        const FKDictionary& d);
    // Answers every completion with (list, error), asynchronously on the notify queue, in order.
    void executePendingRequests(std::vector<PVDPublicInfoCompletion> requests,
                                std::optional<PVDPublicInfoList> list, FKErrorPtr error);

    // Readers: refresh first when due (fetchData), then the first matching entry.
    void getPublicInfoForServiceName(const std::string& serviceName,
                                     PVDPublicInfoEntryCompletion completion);
    void getPublicInfoForServiceID(const std::string& serviceID,
                                   PVDPublicInfoEntryCompletion completion);
    void getPublicInfoForBundleID(const std::string& bundleID,
                                  PVDPublicInfoEntryCompletion completion);
    // From the archive only.
    std::shared_ptr<const PVPublicDBInfo> getCachedPublicInfoForServiceName(
        const std::string& serviceName) const;
    std::shared_ptr<const PVPublicDBInfo> getCachedPublicInfoForServiceID(
        const std::string& serviceID) const;
    std::shared_ptr<const PVPublicDBInfo> getCachedPublicInfoForBundleID(
        const std::string& bundleID) const;
    std::optional<PVDPublicInfoList> getCachedPublicInfo() const;
    // _fetchData: the fetch when due, else the archived list.
    void fetchData(PVDPublicInfoCompletion completion);

    // The first entry whose serviceName / serviceID equals the key, or whose bundleIDS hold it.
    static std::shared_ptr<const PVPublicDBInfo> getMatchingObjectForServiceName(
        const std::optional<PVDPublicInfoList>& list, const std::string& serviceName);
    static std::shared_ptr<const PVPublicDBInfo> getMatchingObjectForServiceID(
        const std::optional<PVDPublicInfoList>& list, const std::string& serviceID);
    static std::shared_ptr<const PVPublicDBInfo> getMatchingObjectForBundleID(
        const std::optional<PVDPublicInfoList>& list, const std::string& bundleID);

    // The handler of the daily activity.
    void handleScheduledActivity(const relm_activity_t& activity,
                                 const PVDActivityCalls& calls = {});
    // The criteria the daily activity is registered with.
    static relm_object_t getRelmActivityCriteria();

    bool isCurrentlySyncing() const;
    uint64_t retryCount() const;
    size_t queuedPendingRequestCount() const;

    PVDPublicDBManager();

  private:
    friend struct PVDPublicDBManagerTesting;
    struct Fetch;
    void finishFetch(const std::shared_ptr<Fetch>& fetch, FKErrorPtr operationError);
    void zoneCompleted(const std::shared_ptr<Fetch>& fetch, CRServerChangeTokenPtr token,
                       FKErrorPtr zoneError);
    // Clears the running mark and hands back the queued requests.
    std::vector<PVDPublicInfoCompletion> endFetch();
    std::optional<PVDPublicInfoList> handleRecordsChanged(const std::vector<CRRecordPtr>& changed,
                                                          const std::vector<CRRecordID>& deleted,
                                                          FKErrorPtr* error) const;
    PVDPublicInfoList handleDeletedRecordIDS(const std::vector<CRRecordID>& deleted,
                                             const std::optional<PVDPublicInfoList>& cached) const;
    PVDPublicInfoList handleChangedRecords(const std::vector<CRRecordPtr>& changed,
                                           const PVDPublicInfoList& cached,
                                           FKErrorPtr* error) const;
    void clearAllDefaultsData();
    void updateLastRefreshTS();
    CRServerChangeTokenPtr fetchPreviousChangeToken(const std::string& zoneName) const;
    void updateDefaultsWithChangeToken(const std::string& zoneName, CRServerChangeTokenPtr token);
    void scheduleDataRefreshBackgroundTask();
    template <class F>
    auto withLock(F&& f) const {
        std::lock_guard<os_unfair_lock> guard(syncLock_);
        return f();
    }

    mutable os_unfair_lock syncLock_ = OS_UNFAIR_LOCK_INIT;
    dispatch_queue_t notifyQueue_;
    std::string zoneName_;
    bool isCurrentlySyncing_ = false;
    std::atomic<uint64_t> retryCount_{0};
    std::vector<PVDPublicInfoCompletion> queuedPendingRequests_;
};

// Attribution of a cloud operation to the daemon: nothing to change.
extern "C" void PVDUpdateCROperationForAttribution(CROperation* operation);
