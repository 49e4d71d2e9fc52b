/*
 * Connects the record layer to the home manager, the data refresh, the change announcer and the
 * share creation. A single current environment is kept behind a mutex, built on first use and
 * replaceable through setCurrent; callers fetch it with current and call its virtual methods,
 * which pass the work on.
 */
#include "PVDCloudEnvironment.h"

#include <mutex>

#include "MediaService+provisad.h"
#include "PVDDataRefresh.h"
#include "PVDHomeCloudShareCreate.h"
#include "PVDHomeManager.h"
#include "PVDLogFacility.h"
#include "PVDServicesUpdated.h"
#include "domvar/DVHome.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {
// Guards gCurrent, which is read, created and replaced from the two static functions below.
std::mutex gMutex;
std::shared_ptr<PVDCloudEnvironment> gCurrent;
}  // namespace

std::optional<PVDCloudEnvironment::Home> PVDCloudEnvironment::currentHome() {
    auto home = PVDHomeManager::sharedManager()->currentHome();
    if (!home) return std::nullopt;
    Home facts;
    facts.identifier = home->uniqueIdentifier();
    facts.currentUserIsOwner = home->isCurrentUserHomeOwner();
    // Null users are skipped, and the set drops duplicates. The result is a snapshot: later
    // changes to the home's users do not show in it.
    for (const auto& user : home->allUsers())
        if (user) facts.users.insert(user->uniqueIdentifier());
    facts.object = home;
    return facts;
}

void PVDCloudEnvironment::startDataRefresh(PVDDataRefreshReason reason, double delay) {
    PVDDataRefresh::initWithReason(reason, delay)->performRefreshWithCompletion(nullptr);
}

void PVDCloudEnvironment::servicesUpdated(const PVDCacheList& newCache,
                                          const PVDCacheList& previous) {
    static dispatch_once_t once;
    // The populator is installed once per process, and before the first announcement below, so
    // that services are filled in from the start.
    dispatch_once(&once, [] {
        PVDServicesUpdated::setPopulator([](MediaService& service,
                                            const std::shared_ptr<const PVPublicDBInfo>& info,
                                            const FKUUID& homeID, const FKUUID& homeUserID) {
            populateMediaService(service, info, homeID, homeUserID);
        });
    });
    PVDServicesUpdated::servicesUpdated(newCache, previous)->processChangesInServices();
}

void PVDCloudEnvironment::shareRecordWithOwner(const Home& home, const CRSharePtr& share,
                                               std::function<void(FKErrorPtr)> completion) {
    // No creator means no home object to share with. The caller still gets an answer, an
    // invalid-argument error delivered before this method returns.
    auto creator = PVDHomeCloudShareCreate::cloudShareForHome(home.object);
    if (!creator) {
        if (completion)
            completion(
                FKError::make(PVErrorDomain, PVErrorInvalidArgument, "No home to share with."));
        return;
    }
    // The share response is dropped; the caller learns just the error, which is null on success.
    creator->shareRecordWithOwner(
        share, [completion](std::shared_ptr<DVHomeCloudShareResponse>, FKErrorPtr error) {
            if (completion) completion(error);
        });
}

std::shared_ptr<PVDCloudEnvironment> PVDCloudEnvironment::current() {
    // The lock covers both test and creation, so two first callers cannot build two environments.
    // The caller's returned reference keeps its environment alive even if setCurrent replaces it
    // meanwhile.
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gCurrent) gCurrent = std::make_shared<PVDCloudEnvironment>();
    return gCurrent;
}

void PVDCloudEnvironment::setCurrent(std::shared_ptr<PVDCloudEnvironment> environment) {
    std::lock_guard<std::mutex> lock(gMutex);
    gCurrent = std::move(environment);
}
