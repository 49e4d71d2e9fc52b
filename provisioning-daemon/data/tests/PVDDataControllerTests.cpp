/*
 * Checks the data controller's three jobs: letting one refresh run at a time, passing service
 * operations on to the database layer, and answering lookups from the two local caches. Much of it
 * turns on one rule: the home's owner belongs to the private database and cache, other users to
 * the shared ones. A test first prepares the homes, usually through start, then builds a
 * controller from manager_, and finally reads the answers together with the layer's journal.
 * Errors are told apart by code and text, since several argument failures share code 1.
 */
#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "PVDDataController.h"
#include "system/LogTesting.h"

using namespace data_test;

namespace {

// The default record type marks a service account; passing PVDefaultServiceRecordType makes an
// entry that the service lookups below must leave out. The object is built mutable because its
// type is set after creation.
std::shared_ptr<const PVDDefaultsInfo> entry(const char* service, const char* home,
                                             const char* user,
                                             const char* type = PVServiceAccountRecordType) {
    auto info = PVDDefaultsInfo::initWithService(std::make_shared<MediaService>(U(service)),
                                                 U(home), U(user));
    info->setRecordType(type);
    return info;
}

// Stores the entries as the list under one key, in the given order, which matters where the first
// match wins. A failed ASSERT_TRUE here only leaves this helper: the test is marked as failed but
// runs on.
void cache(const char* key, const std::vector<std::shared_ptr<const PVDDefaultsInfo>>& entries) {
    FKArray list;
    for (const auto& e : entries)
        list.push_back(FKValue(std::const_pointer_cast<PVDDefaultsInfo>(e)));
    ASSERT_TRUE(PVDDefaultsManager::sharedManager()->setObjectWithCustomClass(FKValue(list), key));
}

// A missing error gives "(none)", and a missing or non-string value gives an empty text, so a
// failed comparison shows which of the two happened.
std::string text(const FKErrorPtr& error, const char* key) {
    if (!error) return "(none)";
    auto v = error->userInfo().find(key);
    return v != error->userInfo().end() && v->second.asString() ? *v->second.asString() : "";
}

class ControllerTest : public DataTest {
  protected:
    // manager_ is read at the time of the call, so the homes must be set up before. Each call
    // builds a new controller with its own refresh state.
    std::shared_ptr<PVDDataController> controller() {
        return PVDDataController::initWithCloudDataManager(PVDCloudManager::sharedManager(),
                                                           manager_);
    }
};

}  // namespace

TEST(DataRefreshReason, NamesEveryReasonAndUnknownAboveNine) {
    // 10 is the first value past the named reasons and UINT64_MAX the largest possible, so both
    // ends of the unnamed range are covered.
    const std::pair<uint64_t, const char*> cases[] = {
        {PVDDataRefreshReasonHomeAdded, "HomeAdded"},
        {PVDDataRefreshReasonHomeRemoved, "HomeRemoved"},
        {PVDDataRefreshReasonMultiUserEnabled, "MultiUserEnabled"},
        {PVDDataRefreshReasonDatabaseUpdated, "DatabaseUpdated"},
        {PVDDataRefreshReasonPublicDatabaseUpdated, "PublicDatabaseUpdated"},
        {PVDDataRefreshReasonHomeMUStatusChanged, "HomeMUStatusChanged"},
        {PVDDataRefreshReasonCirrakNotification, "CirrakNotification"},
        {PVDDataRefreshReasonCirrakDugrelIdentityLoss, "CirrakDugrelIdentityLoss"},
        {PVDDataRefreshReasonDomvarError, "DomvarError"},
        {PVDDataRefreshReasonDomvarInitialized, "DomvarInitialized"},
        {10, "Unknown"},
        {UINT64_MAX, "Unknown"},
    };
    for (const auto& [reason, name] : cases)
        EXPECT_STREQ(PVDDataRefreshReasonToString(reason), name) << reason;
}

TEST_F(ControllerTest, MadeOnlyWithBothCollaborators) {
    start(homes(false));
    EXPECT_FALSE(PVDDataController::initWithCloudDataManager(nullptr, manager_));
    EXPECT_FALSE(
        PVDDataController::initWithCloudDataManager(PVDCloudManager::sharedManager(), nullptr));
    EXPECT_TRUE(controller());
}

TEST_F(ControllerTest, OneRefreshAtATime) {
    start(homes(false));
    std::mutex mu;
    std::vector<std::pair<PVDDataRefreshReason, PVDBoolCompletion>> started;
    // The hook keeps the completion instead of calling it, so a run stays open until the test
    // answers it by hand. That makes the overlap of two requests certain rather than a matter of
    // timing.
    PVDDataRefreshTesting::setRunHook([&](const PVDDataRefresh& run, PVDBoolCompletion c) {
        std::lock_guard<std::mutex> lock(mu);
        started.emplace_back(run.refreshReason(), std::move(c));
    });
    auto c = controller();
    LogCapture capture;
    Answer<bool, FKErrorPtr> first, second, third;
    c->refreshDataForReason(PVDDataRefreshReasonDomvarInitialized, first.callback());
    EXPECT_TRUE(c->isPerformingRefresh());
    c->refreshDataForReason(PVDDataRefreshReasonHomeAdded, second.callback());
    // The second answers at once, (NO, no error), naming its own reason; nothing is queued.
    ASSERT_TRUE(second.wait());
    EXPECT_FALSE(std::get<0>(second.get()));
    EXPECT_FALSE(std::get<1>(second.get()));
    EXPECT_TRUE(
        capture.contains("Skipping request (reason: HomeAdded) to perform refresh. One underway"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(first.calls(), 0);

    // The first run's answer passes through unchanged and frees the controller.
    auto failure = FKError::errorWithDomain("X", 4);
    started[0].second(false, failure);
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(std::get<1>(first.get()), failure);
    EXPECT_FALSE(c->isPerformingRefresh());
    c->refreshDataForReason(PVDDataRefreshReasonHomeRemoved, third.callback());
    ASSERT_EQ(started.size(), 2u);
    // The second run is HomeRemoved, which shows that the refused HomeAdded request was not
    // started once the controller became free.
    EXPECT_EQ(started[1].first, PVDDataRefreshReasonHomeRemoved);
    started[1].second(true, nullptr);
    EXPECT_TRUE(std::get<0>(third.get()));
}

TEST_F(ControllerTest, RemovingServicesChecksItsArguments) {
    start(homes(false));
    auto c = controller();
    FKDictionary info{{kCRDatabaseAccessUserInfoHomeIDKey, FKValue(kHome)},
                      {kCRDatabaseAccessUserInfoHomeUserIDKey, FKValue(kOwner)}};
    // Missing and empty arguments are treated alike. The service IDs are checked first: with both
    // arguments missing, the error names the IDs. Only the failure about the identifiers in info
    // is also logged.
    struct Case {
        std::optional<std::vector<FKUUID>> ids;
        std::optional<FKDictionary> info;
        const char* text;  // nullptr: forwarded
        bool logged;
    } cases[] = {
        {std::nullopt, std::nullopt, "ServiceIDs specified is nil", false},
        {std::vector<FKUUID>{}, FKDictionary{}, "ServiceIDs specified is nil", false},
        {std::vector<FKUUID>{U(kMusicID)}, std::nullopt,
         "Failed to remove services, NIL identifiers passed", true},
        {std::vector<FKUUID>{U(kMusicID)}, FKDictionary{},
         "Failed to remove services, NIL identifiers passed", true},
        {std::vector<FKUUID>{U(kMusicID), U(kOtherServiceID)}, info, nullptr, false},
    };
    for (const auto& k : cases) {
        // Two cases log the same text, so each needs its own capture to prove that it logged it
        // itself.
        LogCapture capture;
        Answer<bool, FKErrorPtr> a;
        c->removeMediaServices(k.ids, k.info, a.callback());
        auto [ok, error] = a.get();
        if (!k.text) {
            EXPECT_TRUE(ok);
            // The journal entry carries the number of services, so the 2 shows that both IDs were
            // passed on in a single call.
            EXPECT_EQ(layer_->count("removeMediaServices 2"), 1u);
            continue;
        }
        EXPECT_FALSE(ok);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), PVErrorDomain);
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(text(error, PVUserInfoErrorStringKey), k.text);
        EXPECT_EQ(capture.contains(k.text), k.logged) << k.text;
    }
    // Without a completion the failures answer nobody.
    c->removeMediaServices(std::nullopt, std::nullopt, nullptr);
}

TEST_F(ControllerTest, ForwardedOperationsReachThePrivateDatabase) {
    start(homes(false));
    auto c = controller();
    auto service = std::make_shared<const MediaService>(U(kOtherServiceID));
    FKDictionary info;
    // A plain int is enough because the layer answers within each call; the total is read right
    // after the last one without any waiting.
    int answered = 0;
    auto ok = [&](bool, FKErrorPtr) { ++answered; };
    c->addMediaService(service, {}, nullptr, ok);
    c->updateDefaultMediaService(service, info, ok);
    c->removeMediaService(service, info, ok);
    c->updateProperty(service, nullptr, info, ok);
    c->getAvailableServices(info, [&](auto, FKErrorPtr) { ++answered; });
    c->getDefaultMediaService(info, [&](auto, FKErrorPtr) { ++answered; });
    c->getServiceConfigurationInfo({}, U(kOtherServiceID), [&](auto, FKErrorPtr) { ++answered; });
    c->switchUserAccountInfo(service, U(kHome), U(kOwner), [&](FKErrorPtr) { ++answered; });
    EXPECT_EQ(answered, 8);
    // The journal lists the calls in the order they were made. "getDefault private " ends in a
    // blank because the empty info names no user. Unlike removeMediaServices, these calls reach
    // the layer even with an empty info.
    EXPECT_EQ(layer_->journal(),
              (std::vector<std::string>{"addMediaService", "updateDefaultMediaService",
                                        "removeMediaService", "updateProperty",
                                        "getAvailableServices", "getDefault private ",
                                        "getServiceConfigurationInfo", "switchUserAccountInfo"}));
}

TEST_F(ControllerTest, CachedServicesComeFromTheUsersOwnCache) {
    start(homes(false));  // this device's user owns the home
    auto c = controller();
    // For the owner, two of these four count: the music entry in kHome and the other service in
    // kCabin. The third is left out for its record type and the fourth because it belongs to the
    // member.
    cache(kPrivateDatabaseKeyData,
          {entry(kMusicID, kHome, kOwner), entry(kOtherServiceID, kCabin, kOwner),
           entry(kOtherServiceID, kHome, kOwner, PVDefaultServiceRecordType),
           entry(kOtherServiceID, kHome, kMember)});
    // This single entry is the member's expected result of 1. The member's entry in the private
    // cache would make it 2 if both caches were searched.
    cache(kSharedDatabaseKeyData, {entry(kOtherServiceID, kHome, kMember)});
    struct Case {
        std::optional<FKUUID> user, home;
        int64_t code;  // 0: answered with services
        const char* text;
        size_t services;
    } cases[] = {
        {std::nullopt, U(kHome), 1, "HomeUserID Passed is Nil", 0},
        {std::nullopt, std::nullopt, 1, "HomeUserID Passed is Nil", 0},
        {U(kOwner), std::nullopt, 1, "HomeID Passed is Nil", 0},
        // The owner is looked up in the private cache; the home does not narrow the search.
        {U(kOwner), U(kHome), 0, nullptr, 2},
        // A member is looked up in the shared cache only.
        {U(kMember), U(kHome), 0, nullptr, 1},
        {U("AAAAAAAA-0000-0000-0000-00000000000F"), U(kHome), 5,
         "Failed to locate services for homeUserID AAAAAAAA-0000-0000-0000-00000000000F", 0},
    };
    for (const auto& k : cases) {
        Answer<std::optional<std::vector<std::shared_ptr<const MediaService>>>, FKErrorPtr> a;
        c->getCachedAvailableServices(k.user, k.home, a.callback());
        auto [services, error] = a.get();
        if (k.code == 0) {
            EXPECT_FALSE(error);
            ASSERT_TRUE(services);
            EXPECT_EQ(services->size(), k.services);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), k.code);
        EXPECT_EQ(text(error, FKLocalizedDescriptionKey), k.text);
    }
    // The member's entries are only in the other cache once the shared one is gone.
    PVDDefaultsManager::sharedManager()->removeObjectForDefault(kSharedDatabaseKeyData);
    // The member still has an entry in the private cache, yet the answer is code 2: there is no
    // falling back from one cache to the other. Code 2 means that the cache holds nothing, whereas
    // code 5 above means that it has entries but none for this user.
    Answer<std::optional<std::vector<std::shared_ptr<const MediaService>>>, FKErrorPtr> empty;
    c->getCachedAvailableServices(U(kMember), U(kHome), empty.callback());
    EXPECT_EQ(text(std::get<1>(empty.get()), FKLocalizedDescriptionKey),
              "No service configured in home");
    EXPECT_EQ(std::get<1>(empty.get())->code(), 2);
    // Without a completion nothing happens, not even the argument checks.
    c->getCachedAvailableServices(std::nullopt, std::nullopt, nullptr);
}

TEST_F(ControllerTest, CachedServiceOfABundleWithoutCatalogueEntryIsTheFirstOne) {
    start(homes(false));
    auto c = controller();
    // The other service is stored ahead of the music one, so the result shows that cache order
    // decides and not a preference for a particular service.
    cache(kPrivateDatabaseKeyData,
          {entry(kOtherServiceID, kHome, kOwner), entry(kMusicID, kHome, kOwner)});
    Answer<std::shared_ptr<const MediaService>, std::optional<std::string>, FKErrorPtr> a;
    c->getCachedServiceInfo("com.unknown.app", std::string(kOwner), std::nullopt, a.callback());
    auto [service, user, error] = a.get();
    EXPECT_FALSE(error);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->serviceID(), U(kOtherServiceID));
    EXPECT_EQ(user, std::optional<std::string>(kOwner));
}

TEST_F(ControllerTest, AnotherProvidersMusicInAHome) {
    start(homes(false));
    auto c = controller();
    // An entry does not count if it is for kMusicID, for another home, or of the default-service
    // record type. In the last case the music entry in the private cache does not hide the
    // member's other service in the shared one.
    struct Case {
        std::vector<std::shared_ptr<const PVDDefaultsInfo>> privateCache, sharedCache;
        bool available;
    } cases[] = {
        {{}, {}, false},
        {{entry(kMusicID, kHome, kOwner)}, {}, false},
        {{entry(kOtherServiceID, kCabin, kOwner)}, {}, false},
        {{entry(kOtherServiceID, kHome, kOwner, PVDefaultServiceRecordType)}, {}, false},
        {{}, {entry(kOtherServiceID, kHome, kMember)}, true},
        {{entry(kMusicID, kHome, kOwner)}, {entry(kOtherServiceID, kHome, kMember)}, true},
    };
    for (const auto& k : cases) {
        // Without this, entries from an earlier case would remain, because an empty list in the
        // table leaves its key unwritten.
        clearSuites();
        if (!k.privateCache.empty()) cache(kPrivateDatabaseKeyData, k.privateCache);
        if (!k.sharedCache.empty()) cache(kSharedDatabaseKeyData, k.sharedCache);
        EXPECT_EQ(c->thirdPartyMusicAvailable(U(kHome)), k.available);
    }
    LogCapture capture;
    EXPECT_FALSE(c->thirdPartyMusicAvailable(std::nullopt));
    EXPECT_TRUE(capture.containsFragment("Failed to evaluate availability - Nil Home identifier"));
}

TEST_F(ControllerTest, DefaultServicesOfEveryUser) {
    start(homes(false));
    auto c = controller();
    auto service = std::make_shared<const MediaService>(U(kMusicID));
    layer_->defaults[kOwner] = service;
    auto failure = FKError::errorWithDomain(CRErrorDomain, 4);
    layer_->defaultErrors[kMember] = failure;
    // This user has neither a default nor an error in the layer, which is the plain case of having
    // nothing set.
    const char* silent = "AAAAAAAA-0000-0000-0000-000000000003";
    Answer<std::optional<std::map<std::string, std::shared_ptr<const MediaService>>>, FKErrorPtr> a;
    c->getDefaultMediaServiceForAllUsers({U(kOwner), U(kMember), U(silent)}, a.callback());
    auto [map, error] = a.get();
    // The map and the error arrive together here, so an error does not mean that there is no
    // result; a caller has to look at both.
    ASSERT_TRUE(map);
    // Users without a default are absent; a failing user does not stop the others.
    EXPECT_EQ(map->size(), 1u);
    EXPECT_EQ(map->at(kOwner), service);
    EXPECT_EQ(error, failure);
    // The owner reads the private database, the others the shared one.
    EXPECT_EQ(layer_->count(std::string("getDefault private ") + kOwner), 1u);
    EXPECT_EQ(layer_->count(std::string("getDefault shared ") + kMember), 1u);
    EXPECT_EQ(layer_->count(std::string("getDefault shared ") + silent), 1u);
}

TEST_F(ControllerTest, RenewalGoesToTheDatabaseOfTheUsersAccount) {
    start(homes(false));
    auto c = controller();
    auto service = std::make_shared<const MediaService>(U(kOtherServiceID));
    // No home is passed in: the controller works out from the user alone whether the renewal is
    // private or shared. A null completion is accepted and the renewal still goes out.
    c->updateAuthRenewalForMediaService(service, U(kOwner), nullptr);
    c->updateAuthRenewalForMediaService(service, U(kMember), nullptr);
    EXPECT_EQ(layer_->journal(), (std::vector<std::string>{"renew private", "renew shared"}));
    Answer<bool, FKErrorPtr> a;
    c->updateAuthRenewalForMediaService(service, std::nullopt, a.callback());
    // A missing user has its own code, 4, and is refused without a further renewal.
    EXPECT_EQ(std::get<1>(a.get())->code(), 4);
    EXPECT_EQ(text(std::get<1>(a.get()), FKLocalizedDescriptionKey),
              "Failed to update MediaService AuthInfo, NIL homeUserID");
}

TEST_F(ControllerTest, RenewalWhileTheHomesAreLoadingAnswersCodeThreeAtOnce) {
    // A home manager whose home data never becomes ready.
    auto state = homes(false);
    state.status = 0x01;
    // The fixture has to be loaded before the home manager is created below, so that the manager
    // starts from this state. start is not used because this test needs homes that stay unready.
    ASSERT_TRUE(DomvarTesting::loadFixture(domvar::serializeStore(state)));
    PVDDataRefreshTesting::RecordingRuns runs;
    manager_ = PVDHomeManager::create(PVDomvarhubManager::create());
    // Draining lets the loading go as far as it can, so the answer below does not depend on
    // timing.
    DomvarTesting::drain();
    auto c = controller();
    Answer<bool, FKErrorPtr> a;
    c->updateAuthRenewalForMediaService(std::make_shared<const MediaService>(U(kMusicID)),
                                        U(kMember), a.callback());
    auto [ok, error] = a.get();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3);
    EXPECT_EQ(text(error, FKLocalizedDescriptionKey),
              std::string("Failed to update MediaService AuthInfo, NIL Home for ") + kMember);
    // Without a home it cannot be told whether the user is its owner, so neither database may be
    // asked.
    EXPECT_EQ(layer_->count("renew"), 0u);
}
