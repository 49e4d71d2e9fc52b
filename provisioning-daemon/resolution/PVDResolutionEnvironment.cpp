/*
 * Forwards every question that service resolution asks to the daemon's shared managers for
 * defaults, home, catalogue, settings and accounts. Nothing is cached here, so two calls can see
 * different data. PVDServiceResolutionFlow therefore copies the record and user lists once, when
 * it is built, and asks for the remaining facts while it decides. shared() hands out the one
 * instance under its abstract base type.
 */
#include "PVDResolutionEnvironment.h"

#include "PVDAccount.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDHomeManager.h"
#include "PVDHomeSettingsInterface.h"
#include "PVDPublicDBManager.h"
#include "PVDSettingsDefaults.h"
#include "domvar/DVHome.h"
#include "fundra/FKProcessShared.h"
#include "provisa/ProvisaConstants.h"

namespace {

// An absent key, a value that is not an array and an empty array all give an empty list, so
// callers cannot tell them apart. Elements of another class are skipped. The stored order is kept,
// which matters because the flow takes the first matching record.
PVDRecordList recordsUnder(const char* key) {
    PVDRecordList records;
    FKValue v = PVDDefaultsManager::sharedManager()->objectForDefaultWithCustomClass(key);
    if (auto* a = v.asArray())
        for (const auto& e : *a)
            if (auto r = e.asObject<PVDDefaultsInfo>()) records.push_back(std::move(r));
    return records;
}

class PVDDaemonResolutionEnvironment final : public PVDResolutionEnvironment {
  public:
    PVDRecordList privateRecords() override { return recordsUnder(kPrivateDatabaseKeyData); }
    PVDRecordList sharedRecords() override { return recordsUnder(kSharedDatabaseKeyData); }
    // Keeps "nothing stored" apart from "stored but empty": no array gives nullopt, while an array
    // without strings gives an empty vector. An array of "A", 7 and "B" yields "A" and "B".
    std::optional<std::vector<std::string>> usersInHome() override {
        FKValue v = PVDSettingsDefaults::settingsDefaults()->userSettingsDefaults()->objectForKey(
            kAccessoryUsersInAccessoryHomeKey);
        auto* a = v.asArray();
        if (!a) return std::nullopt;
        std::vector<std::string> users;
        for (const auto& e : *a)
            if (e.asString()) users.push_back(*e.asString());
        return users;
    }
    std::optional<std::string> currentHomeDescription() override {
        auto home = PVDHomeManager::sharedManager()->currentHome();
        if (!home) return std::nullopt;
        return home->description();
    }
    void cacheUsersOfCurrentHome() override {
        auto manager = PVDHomeManager::sharedManager();
        if (auto home = manager->currentHome()) manager->updateCachedDataWithUsersInHome(home);
    }
    std::shared_ptr<const PVPublicDBInfo> publicInfoForBundleID(const std::string& b) override {
        return PVDPublicDBManager::shared()->getCachedPublicInfoForBundleID(b);
    }
    std::shared_ptr<const PVPublicDBInfo> publicInfoForServiceID(const std::string& s) override {
        return PVDPublicDBManager::shared()->getCachedPublicInfoForServiceID(s);
    }
    std::optional<std::vector<std::shared_ptr<const PVPublicDBInfo>>> publicInfo() override {
        return PVDPublicDBManager::shared()->getCachedPublicInfo();
    }
    std::optional<std::string> primaryUserID(const std::optional<std::string>& e) override {
        return PVDHomeSettingsInterface::shared()->getPrimaryUserIDForAccessoryID(e);
    }
    uint64_t primaryUserSelectionType(const std::optional<std::string>& e) override {
        return PVDHomeSettingsInterface::shared()->getPrimaryUserSelectionType(e);
    }
    bool allowMelvraAccount(const FKUUID& user) override {
        return PVDHomeSettingsInterface::shared()->getAllowMelvraAccountSetting(user);
    }
    std::optional<FKUUID> homeOwner() override {
        return PVDHomeManager::sharedManager()->homeOwnerUniqueIdentifier();
    }
    FKValue subscriptionOverride() override {
        return PVDDefaultsManager::sharedManager()->objectForDefault(
            kOverrideKorvaneMusicSubscriptionStatus);
    }
    void recordMissedRequest(const FKDictionary& record) override {
        PVDDefaultsManager::sharedManager()->setObject(FKValue(record), kMissedServiceRequestKey);
    }
    // The account object is built anew for each question. When none can be made for the user, the
    // answer is false rather than an error.
    bool hasValidSubscription(const FKUUID& user) override {
        auto account = PVDAccount::initWithHomeUserIdentifier(user);
        return account && account->hasValidSubscription();
    }
};

}  // namespace

std::shared_ptr<PVDResolutionEnvironment> PVDResolutionEnvironment::shared() {
    // The static is initialised on the first call only, and C++ makes concurrent first calls wait
    // for it. Callers get their own shared_ptr to the same instance.
    static const auto& instance = FKMakeProcessShared<PVDDaemonResolutionEnvironment>();
    return instance;
}
