// One run of the data refresh: checks that the cloud account can be used, then, for every home
// that holds a speaker or has multi-user enabled, makes sure the current user's zone holds the
// first-party music record and a default-service record and is shared with the home owner;
// deletes zones of no current home (not on set-top boxes and speakers) and refreshes the private
// and then the shared database into the record caches. Successful runs stamp the defaults suite.
//
// A run lives until its last step has answered; nobody keeps a list of runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PVDDataRefreshReason.h"
#include "PVDRecordLayer.h"
#include "domvar/DVHome.h"
#include "fundra/FKError.h"
#include "relm/FKBackgroundActivityScheduler.h"

class PVDDataRefresh : public std::enable_shared_from_this<PVDDataRefresh> {
  public:
    // initWithReason: (no delay) and initWithReason:withDelay: (seconds).
    static std::shared_ptr<PVDDataRefresh> initWithReason(PVDDataRefreshReason reason,
                                                          double delay = 0);

    PVDDataRefreshReason refreshReason() const { return reason_; }
    double delay() const { return delay_; }

    // performRefreshWithCompletion: (the completion may be absent).
    void performRefreshWithCompletion(PVDBoolCompletion completion);
    void refreshDataAfterDelay();

    // Removes "lastDataRefresh" (the homes list stays).
    static void clearLastRefreshTSForHomes();
    // Writes "lastDataRefresh" (now) and "homesRefreshed" (the homes' UUID strings).
    static void cacheLastRefreshforHomes(const std::vector<std::shared_ptr<DVHome>>& homes);

    // ---- steps of a run ----
    void _performDataRefresh(PVDBoolCompletion completion);
    void _deleteZombieRecordZonesIfAnyInHomes(const std::vector<std::shared_ptr<DVHome>>& homes,
                                              std::function<void(FKErrorPtr)> completion);
    void _deleteRecordZone(const CRRecordZoneID& zoneID,
                           std::function<void(FKErrorPtr)> completion);
    void _refreshDatabases(std::function<void(FKErrorPtr)> completion);

    // ---- the per-home step (PVDDataRefresh+Homes.cpp) ----
    void _checkZoneAndDefaultRecordInEachHome(const std::vector<std::shared_ptr<DVHome>>& homes,
                                              PVDBoolCompletion completion);
    void _initializeCRAndServiceInfoForHome(const std::shared_ptr<DVHome>& home,
                                            std::function<void(FKErrorPtr)> completion);
    void _checkDataSanity(const CRRecordZonePtr& zone,
                          const std::shared_ptr<const PVPublicDBInfo>& publicDBInfo,
                          const std::shared_ptr<DVHome>& home,
                          std::function<void(FKErrorPtr)> completion);
    bool _shouldProceedWithExecution(const FKErrorPtr& error);
    void _createAndSaveKorvaneMusicRecord(const CRRecordZoneID& zoneID,
                                          const std::shared_ptr<const PVPublicDBInfo>& publicDBInfo,
                                          const std::shared_ptr<DVHome>& home,
                                          std::function<void(FKErrorPtr)> completion);
    void _saveMediaServiceConfigInfo(const std::string& serviceID, const CRRecordPtr& record,
                                     std::function<void(CRRecordPtr, FKErrorPtr)> completion);
    void _updateDefaultService(const std::shared_ptr<DVHome>& home, const CRRecordPtr& record,
                               PVDBoolCompletion completion);
    void _shareThisRecordIfApplicable(const CRRecordPtr& record,
                                      const std::shared_ptr<DVHome>& home,
                                      std::function<void(FKErrorPtr)> completion);
    void _setupShareForParticipant(
        const CRRecordPtr& record, const std::shared_ptr<DVHome>& home,
        std::function<void(std::optional<std::string>, FKErrorPtr)> completion);
    void _handleCRShareError(const FKErrorPtr& error, const std::shared_ptr<DVHome>& home);
    // The share-retry activity's work: a new run with reason 8; when it answers without error
    // the retry counts go back to 0, except for homes whose share timed out again in it.
    static void _performShareRetry(FKBackgroundActivityScheduler::CompletionHandler done);

    PVDDataRefresh(PVDDataRefreshReason reason, double delay,
                   std::shared_ptr<PVDRecordLayer> records);

  private:
    // The qualifying homes of this run (its own homes list).
    std::vector<std::shared_ptr<DVHome>> qualifyingHomes(
        const std::vector<std::shared_ptr<DVHome>>& homes) const;
    void noteShareTimeout(const FKUUID& home);
    bool sawShareTimeout(const FKUUID& home);

    PVDDataRefreshReason reason_;
    double delay_;
    std::shared_ptr<PVDRecordLayer> records_;
    std::mutex timeoutsMu_;
    std::vector<FKUUID> shareTimeouts_;  // homes whose share timed out in this run
};
