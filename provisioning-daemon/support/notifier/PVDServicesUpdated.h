// Compares a cloud database's record cache before and after a change and announces, per home
// user, the services added, removed or whose listening-history setting changed, and a changed
// default service. Announcements go to the change broadcaster 0.5 s later on the main queue, each
// with a copy of the service filled from the catalogue.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fundra/FKUUID.h"
#include "provisa/MediaService.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVPublicDBInfo.h"

using PVDDefaultsInfoList = std::vector<std::shared_ptr<const PVDDefaultsInfo>>;

class PVDServicesUpdated : public std::enable_shared_from_this<PVDServicesUpdated> {
  public:
    // Fills a copy of a record's service from its catalogue entry (or none) and the record's
    // home and home user.
    using Populator =
        std::function<void(MediaService& service, const std::shared_ptr<const PVPublicDBInfo>&,
                           const FKUUID& homeID, const FKUUID& homeUserID)>;

    // servicesUpdated:cachedData:
    static std::shared_ptr<PVDServicesUpdated> servicesUpdated(PVDDefaultsInfoList updatedData,
                                                               PVDDefaultsInfoList cachedData);
    // initWithUpdatedData:cachedData:
    PVDServicesUpdated(PVDDefaultsInfoList updatedData, PVDDefaultsInfoList cachedData)
        : updatedData_(std::move(updatedData)), cachedData_(std::move(cachedData)) {}

    const PVDDefaultsInfoList& updatedData() const { return updatedData_; }
    const PVDDefaultsInfoList& cachedData() const { return cachedData_; }

    // Runs the comparison and schedules the announcements; returns at once.
    void processChangesInServices();

    void _handleServiceAdded(const std::vector<FKUUID>& updatedIDs,
                             const std::vector<FKUUID>& cachedIDs);
    void _handleServiceRemoved(const std::vector<FKUUID>& updatedIDs,
                               const std::vector<FKUUID>& cachedIDs);
    void _handleDefaultServiceChanged(const std::shared_ptr<const PVDDefaultsInfo>& entry);

    // The way a service is filled from the catalogue: the record layer's populateMediaService
    // unless a test puts another in its place; nullptr restores it.
    static void setPopulator(Populator populator);

  private:
    enum class Announcement { Changed, Removed, DefaultUpdated };
    void schedule(Announcement announcement, std::shared_ptr<const PVDDefaultsInfo> entry);

    PVDDefaultsInfoList updatedData_;
    PVDDefaultsInfoList cachedData_;
};
