// A resolution environment made of plain tables, so each test states the records, the catalogue
// and the home it resolves against.
#pragma once

#include <map>
#include <mutex>

#include "PVDResolutionEnvironment.h"
#include "provisa/ProvisaConstants.h"

namespace resolution_test {

inline constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";  // owner
inline constexpr const char* kBob = "AAAAAAAA-0000-0000-0000-000000000002";
inline constexpr const char* kCleo = "AAAAAAAA-0000-0000-0000-000000000003";
// Not in the default user list, so a record of his must not be matched as a member's.
inline constexpr const char* kDan = "AAAAAAAA-0000-0000-0000-000000000004";
inline constexpr const char* kHome = "11111111-1111-1111-1111-111111111111";
inline constexpr const char* kTunes = "CCCCCCCC-0000-0000-0000-000000000001";  // com.tunes.app
inline constexpr const char* kWaves = "CCCCCCCC-0000-0000-0000-000000000002";  // com.waves.app

// The parse result is dereferenced unchecked, so s has to be a well-formed UUID string.
inline FKUUID U(const std::string& s) {
    return *FKUUID::initWithUUIDString(s);
}

// Service and record are filled while still mutable, then handed out as a pointer to const. The
// home is the same in each record, so tests vary only type, user, service and the authFatal flag.
inline std::shared_ptr<const PVDDefaultsInfo> record(const std::string& type, const char* user,
                                                     const std::string& service,
                                                     bool authFatal = false) {
    auto s = std::make_shared<MediaService>(U(service));
    s->setAuthFatalError(authFatal);
    auto r = std::make_shared<PVDDefaultsInfo>(s, U(kHome), U(user));
    r->setRecordType(type);
    return r;
}
inline std::shared_ptr<const PVDDefaultsInfo> account(const char* user, const std::string& service,
                                                      bool authFatal = false) {
    return record(PVServiceAccountRecordType, user, service, authFatal);
}
inline std::shared_ptr<const PVDDefaultsInfo> defaultService(const char* user,
                                                             const std::string& service) {
    return record(PVDefaultServiceRecordType, user, service);
}

inline std::shared_ptr<const PVPublicDBInfo> entry(const std::string& name, const std::string& id,
                                                   std::vector<std::string> bundles) {
    auto e = std::make_shared<PVPublicDBInfo>(name, id);
    e->setBundleIDS(std::move(bundles));
    return e;
}

// Answers the flow's questions from public members that a test sets directly, and counts or stores
// the calls a test may want to check. What an absent map entry means differs from method to
// method, so an empty map is not always a refusal.
class TableEnvironment final : public PVDResolutionEnvironment {
  public:
    PVDRecordList privateDB, sharedDB;
    std::optional<std::vector<std::string>> users = std::vector<std::string>{kAda, kBob, kCleo};
    std::optional<std::string> home = std::string("<DVHome: Home>");
    std::vector<std::shared_ptr<const PVPublicDBInfo>> catalogue = {
        entry("Tunes", kTunes, {"com.tunes.app", "com.tunes.lite"}),
        entry("Waves", kWaves, {"com.waves.app"}),
        entry("Music", kKorvaneMusicServiceIdentifier, {kKorvaneMusicBundleIdentifier}),
    };
    std::map<std::string, std::string> primaryByEndpoint;  // "" = this device
    std::map<std::string, uint64_t> selectionByEndpoint;
    std::map<std::string, bool> allowed, subscribed;
    std::optional<FKUUID> owner = U(kAda);
    FKValue overrideList;
    std::vector<FKDictionary> missed;
    int usersCached = 0;
    int subscriptionChecks = 0;

    PVDRecordList privateRecords() override { return privateDB; }
    // Returned by value, so a list already handed out is unaffected when a test clears sharedDB
    // afterwards.
    PVDRecordList sharedRecords() override { return sharedDB; }
    std::optional<std::vector<std::string>> usersInHome() override { return users; }
    std::optional<std::string> currentHomeDescription() override { return home; }
    // Leaves users as it is; a test that wants a refilled list has to set it itself.
    void cacheUsersOfCurrentHome() override { ++usersCached; }
    // Matches the exact text against each bundle of each entry: both Tunes bundles lead to the
    // same entry, while "com.unknown.app" gives null.
    std::shared_ptr<const PVPublicDBInfo> publicInfoForBundleID(const std::string& b) override {
        for (const auto& e : catalogue)
            for (const auto& x : e->bundleIDS())
                if (x == b) return e;
        return nullptr;
    }
    std::shared_ptr<const PVPublicDBInfo> publicInfoForServiceID(const std::string& s) override {
        for (const auto& e : catalogue)
            if (U(e->serviceID()) == U(s)) return e;
        return nullptr;
    }
    std::optional<std::vector<std::shared_ptr<const PVPublicDBInfo>>> publicInfo() override {
        return catalogue;
    }
    std::optional<std::string> primaryUserID(const std::optional<std::string>& e) override {
        // No endpoint is looked up as "". A named endpoint without an entry gives nothing and does
        // not fall back to the "" entry.
        auto it = primaryByEndpoint.find(e.value_or(""));
        if (it == primaryByEndpoint.end()) return std::nullopt;
        return it->second;
    }
    uint64_t primaryUserSelectionType(const std::optional<std::string>& e) override {
        auto it = selectionByEndpoint.find(e.value_or(""));
        // An absent entry depends on the question: a named endpoint such as "EP" gets 1, no
        // endpoint gets 0.
        return it == selectionByEndpoint.end() ? (e ? 1 : 0) : it->second;
    }
    bool allowMelvraAccount(const FKUUID& u) override {
        auto it = allowed.find(u.UUIDString());
        // An absent user is allowed, so a test has to list only the refusals.
        return it == allowed.end() || it->second;
    }
    std::optional<FKUUID> homeOwner() override { return owner; }
    FKValue subscriptionOverride() override { return overrideList; }
    void recordMissedRequest(const FKDictionary& r) override { missed.push_back(r); }
    bool hasValidSubscription(const FKUUID& u) override {
        // Counted before the lookup, so a check that answers false counts as well.
        ++subscriptionChecks;
        auto it = subscribed.find(u.UUIDString());
        // An absent user has no subscription, the opposite default to allowMelvraAccount.
        return it != subscribed.end() && it->second;
    }
};

}  // namespace resolution_test
