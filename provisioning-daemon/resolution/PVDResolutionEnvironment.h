// What service resolution reads and asks of the rest of the daemon: the cached service records,
// the cached catalogue, the settings caches, the home and the store-account facts. shared()
// answers from the daemon's own components; tests put a table of their own in its place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVPublicDBInfo.h"

class DVHome;

using PVDRecordList = std::vector<std::shared_ptr<const PVDDefaultsInfo>>;

class PVDResolutionEnvironment {
  public:
    virtual ~PVDResolutionEnvironment() = default;
    static std::shared_ptr<PVDResolutionEnvironment> shared();

    // Record caches: "privateDatabaseData" and "sharedDatabaseData".
    virtual PVDRecordList privateRecords() = 0;
    virtual PVDRecordList sharedRecords() = 0;
    // "AccessoryUsersInAccessoryHome" of the settings suite, as UUID strings.
    virtual std::optional<std::vector<std::string>> usersInHome() = 0;
    // The current home's description, or nothing; storing its users refills usersInHome.
    virtual std::optional<std::string> currentHomeDescription() = 0;
    virtual void cacheUsersOfCurrentHome() = 0;

    virtual std::shared_ptr<const PVPublicDBInfo> publicInfoForBundleID(const std::string&) = 0;
    virtual std::shared_ptr<const PVPublicDBInfo> publicInfoForServiceID(const std::string&) = 0;
    // Every cached catalogue entry, or nothing.
    virtual std::optional<std::vector<std::shared_ptr<const PVPublicDBInfo>>> publicInfo() = 0;

    virtual std::optional<std::string> primaryUserID(
        const std::optional<std::string>& endpoint) = 0;
    virtual uint64_t primaryUserSelectionType(const std::optional<std::string>& endpoint) = 0;
    virtual bool allowMelvraAccount(const FKUUID& homeUser) = 0;
    virtual std::optional<FKUUID> homeOwner() = 0;

    // kOverrideKorvaneMusicSubscriptionStatus of the defaults store.
    virtual FKValue subscriptionOverride() = 0;
    // Replaces the missed-request record (kMissedServiceRequestKey).
    virtual void recordMissedRequest(const FKDictionary& record) = 0;
    // Whether the home user's store account has a valid first-party music subscription.
    virtual bool hasValidSubscription(const FKUUID& homeUser) = 0;
};
