// The public service catalogue of the record layer's tests and driver: the entries as the daemon
// keeps them in its defaults, and exactly these entries as the records of a fresh public
// catalogue zone that the daemon's catalogue manager reads from then on, so that a fetch of the
// catalogue (a record naming a service not in it asks for one) finds the same entries.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDPublicDBManagerTesting.h"
#include "cirrak/CRRecord.h"
#include "cirrak/CirrakTesting.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/ProvisaConstants.h"

inline bool storeCatalogue(const std::vector<std::shared_ptr<PVPublicDBInfo>>& entries) {
    FKArray list;
    for (const auto& e : entries) list.emplace_back(std::static_pointer_cast<const FKObject>(e));
    bool stored = PVDDefaultsManager::sharedManager()->setObjectWithCustomClass(
        FKValue(std::move(list)), kPublicDBDataDefaultsKey);
    static std::atomic<int> zones{0};
    const std::string zone = std::string(PVPublicInfoRecordZoneName) + "-" +
                             std::to_string(::getpid()) + "-" + std::to_string(++zones);
    CirrakTesting::createPublicZone(kProvisaPublicCirrakContainerIdentifier, zone);
    PVDPublicDBManagerTesting::setZoneName(*PVDPublicDBManager::shared(), zone);
    for (const auto& e : entries) {
        auto record = CRRecord::initWithRecordType(
            "MediaService",
            CRRecordID(e->serviceID(), CRRecordZoneID(zone, CRCurrentUserDefaultName)));
        record->setObject("MediaServiceName", FKValue(e->serviceName()));
        record->setObject(MediaServiceIdentifier, FKValue(e->serviceID()));
        record->setObject("MediaServiceType", FKValue(e->serviceType()));
        FKArray bundles;
        for (const auto& b : e->bundleIDS()) bundles.emplace_back(b);
        record->setObject("MediaServiceBundleIdentifier", FKValue(std::move(bundles)));
        record->setObject("MediaServiceIconPath", FKValue(e->serviceIconPath()));
        record->setObject("MediaServiceConfigurationPublicKey",
                          FKValue(e->configurationPublicKey()));
        CirrakTesting::saveRecord(kProvisaPublicCirrakContainerIdentifier, "fixtures",
                                  CRDatabaseScopePublic, record);
    }
    return stored;
}
