// What the record layer asks of the rest of the daemon, in one narrow place: the current home,
// the delayed data refresh after an identity loss, the change announcement of the services
// cache and re-establishing a repaired share with the home owner. The default environment calls
// the home manager, PVDDataRefresh, PVDServicesUpdated (filling services with
// populateMediaService) and the share-creation code; tests and the cloud test driver install
// their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "PVDDataRefreshReason.h"
#include "cirrak/CRShare.h"
#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "provisa/PVDDefaultsInfo.h"

class DVHome;

// The local record cache of one database, in order.
using PVDCacheList = std::vector<std::shared_ptr<const PVDDefaultsInfo>>;

class PVDCloudEnvironment {
  public:
    // The current home as the record layer sees it.
    struct Home {
        FKUUID identifier;
        bool currentUserIsOwner = false;
        std::set<FKUUID> users;
        std::shared_ptr<DVHome> object;  // for the share calls; may be empty in tests
        bool userIdentifierBelongsInHome(const FKUUID& user) const { return users.count(user) > 0; }
    };

    virtual ~PVDCloudEnvironment() = default;
    // Nothing when the device is in no home (or home data is not ready).
    virtual std::optional<Home> currentHome();
    // A refresh run of the service records (PVDDataRefresh initWithReason:withDelay: and
    // performRefreshWithCompletion: without completion).
    virtual void startDataRefresh(PVDDataRefreshReason reason, double delay);
    // servicesUpdated:cachedData: and processChangesInServices of the change announcer.
    virtual void servicesUpdated(const PVDCacheList& newCache, const PVDCacheList& previous);
    // shareRecordWithOwner:completion: of the home's cloud-share creation.
    virtual void shareRecordWithOwner(const Home& home, const CRSharePtr& share,
                                      std::function<void(FKErrorPtr)> completion);

    static std::shared_ptr<PVDCloudEnvironment> current();
    // Installs another environment (nothing: the default one again).
    static void setCurrent(std::shared_ptr<PVDCloudEnvironment> environment);
};
