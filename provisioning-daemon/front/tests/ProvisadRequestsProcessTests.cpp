// Accounts requests answered by provisad from its record caches, catalogue and fixtures, reached
// through the launcher as a client.
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "ProvisadProcessTestSupport.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVServerProtocol.h"

using namespace provisad_test;

namespace {

constexpr const char* kTunes = "CCCCCCCC-0000-0000-0000-000000000001";
constexpr const char* kWaves = "CCCCCCCC-0000-0000-0000-000000000002";

class ProvisadRequests : public ProvisadProcess {
  protected:
    void SetUp() override {
        ProvisadProcess::SetUp();
        ProvisaRegisterSecureCodingClasses();
        auto defaults = PVDDefaultsManager::sharedManager();
        auto ada = std::make_shared<MediaService>(U(kTunes));
        auto record = std::make_shared<PVDDefaultsInfo>(ada, U(kHome), U(kAda));
        record->setRecordType(PVServiceAccountRecordType);
        ASSERT_TRUE(defaults->setObjectWithCustomClass(FKValue(FKArray{FKValue(record)}),
                                                       kPrivateDatabaseKeyData));
        FKArray catalogue;
        for (auto [name, id, bundle] :
             {std::tuple{"Tunes", kTunes, "com.tunes.app"},
              {"Waves", kWaves, "com.waves.app"},
              {"Music", kKorvaneMusicServiceIdentifier, kKorvaneMusicBundleIdentifier}}) {
            auto e = std::make_shared<PVPublicDBInfo>(name, id);
            e->setBundleIDS({bundle});
            catalogue.push_back(FKValue(e));
        }
        ASSERT_TRUE(
            defaults->setObjectWithCustomClass(FKValue(catalogue), kPublicDBDataDefaultsKey));
        // A fresh copy: the daemon does not fetch the public catalogue at start-up.
        ASSERT_TRUE(defaults->setObject(FKValue(FKAbsoluteTimeGetCurrent()),
                                        kPublicDBLastRefreshTSDefaultsKey));
    }

    // One accounts request with a typed answer; false when no answer came within the bound.
    template <auto M, class Reply, class... A>
    bool request(std::function<Reply> answer, A... args) {
        auto c = FKRelmConnection::initWithMachServiceName(kProvisaServerServiceName);
        c->setRemoteObjectInterface(PVServerExportedInterface());
        c->resume();
        struct Box {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false, answered = false;
        };
        auto box = std::make_shared<Box>();
        auto proxy = c->remoteObjectProxyWithErrorHandler([box](FKErrorPtr) {
            std::lock_guard<std::mutex> lock(box->mu);
            box->done = true;
            box->cv.notify_all();
        });
        proxy->template call<M>(args..., std::function<Reply>([box, answer](auto... values) {
                                    answer(values...);
                                    std::lock_guard<std::mutex> lock(box->mu);
                                    box->answered = box->done = true;
                                    box->cv.notify_all();
                                }));
        std::unique_lock<std::mutex> lock(box->mu);
        box->cv.wait_for(lock, std::chrono::seconds(20), [&] { return box->done; });
        bool answered = box->answered;
        lock.unlock();
        c->invalidate();
        return answered;
    }

    struct Resolved {
        std::shared_ptr<const PVServiceResolutionInfo> info;
        FKErrorPtr error;
    };
    Resolved resolve(std::optional<std::string> bundle, std::optional<std::string> shared) {
        Resolved r;
        EXPECT_TRUE((request<&PVServerProtocol::getResolvedServiceInfo,
                             void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)>(
            [&](std::shared_ptr<const PVServiceResolutionInfo> i, FKErrorPtr e) {
                r = {i, e};
            },
            bundle, shared)));
        return r;
    }
};

TEST_F(ProvisadRequests, ResolutionRowsFromTheSeededCaches) {
    root_.write("etc/provisa/assistant.json",
                R"({"multiUser": true, "speakers": {"S-SILENT": {"silent": true}}})");
    startAndSettle();
    struct Row {
        const char* what;
        std::optional<std::string> bundle, shared;
        std::string wantBundle;
        std::optional<std::string> wantUser;
        int64_t wantCode;
    };
    for (const Row& row : std::vector<Row>{
             {"podcasts at once", std::string(kPodcastsBundleIdentifier), std::string("S-SILENT"),
              kPodcastsBundleIdentifier, std::nullopt, 0},
             {"first-party music at once", std::string(kKorvaneMusicBundleIdentifier), std::nullopt,
              kKorvaneMusicBundleIdentifier, std::nullopt, 0},
             {"the primary user has it", std::string("com.tunes.app"), std::nullopt,
              "com.tunes.app", std::string(kAda), 0},
             {"an unanswered speaker is resolved as unrecognised", std::string("com.tunes.app"),
              std::string("S-SILENT"), "com.tunes.app", std::string(kAda), 0},
             {"nobody has it", std::string("com.waves.app"), std::nullopt, "com.waves.app",
              std::nullopt, 5},
             {"no service named: no default service, a member's account", std::nullopt,
              std::nullopt, "com.tunes.app", std::string(kAda), 0},
         }) {
        SCOPED_TRACE(row.what);
        Resolved r = resolve(row.bundle, row.shared);
        ASSERT_TRUE(r.info);
        EXPECT_EQ(r.info->serviceAppInfo()->serviceBundleID(), row.wantBundle);
        EXPECT_EQ(r.info->userAccountInfo()->homeUserID(), row.wantUser);
        EXPECT_FALSE(r.info->userAccountInfo()->sharedUserID());
        EXPECT_EQ(r.error ? r.error->code() : 0, row.wantCode);
    }
    // The miss was recorded for the catalogue's service.
    FKValue missed = FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)
                         ->objectForKey(kMissedServiceRequestKey);
    ASSERT_TRUE(missed.asDictionary());
    EXPECT_EQ(missed.asDictionary()->at(kMissedServiceRequestServiceKey), FKValue(kWaves));
}

TEST_F(ProvisadRequests, ServiceChoicesCatalogueAndOverride) {
    startAndSettle();
    std::vector<std::string> offered;
    ASSERT_TRUE((request<&PVServerProtocol::getSupportedThirdPartyMediaServices,
                         void(std::optional<PVServiceAppInfoList>, FKErrorPtr)>(
        [&](std::optional<PVServiceAppInfoList> l, FKErrorPtr) {
            if (l)
                for (const auto& i : *l) offered.push_back(i->serviceBundleID());
        })));
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"com.tunes.app", "com.waves.app"}));

    std::optional<FKDictionary> choices;
    ASSERT_TRUE((request<&PVServerProtocol::getMediaServiceChoicesForAllUsers,
                         void(std::optional<FKDictionary>, FKErrorPtr)>(
        [&](std::optional<FKDictionary> d, FKErrorPtr e) {
            EXPECT_FALSE(e);
            choices = d;
        })));
    ASSERT_TRUE(choices);
    ASSERT_TRUE(choices->count(kAda));
    auto* ada = choices->at(kAda).asArray();
    ASSERT_TRUE(ada && ada->size() == 1);
    EXPECT_EQ((*ada)[0].asObject<PVServiceAppInfo>()->serviceName(), "Tunes");

    std::shared_ptr<const PVPublicDBInfo> entry;
    ASSERT_TRUE((request<&PVServerProtocol::getPublicInfoForBundleID,
                         void(std::shared_ptr<const PVPublicDBInfo>)>(
        [&](std::shared_ptr<const PVPublicDBInfo> e) { entry = e; },
        std::optional<std::string>("com.waves.app"))));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->serviceID(), kWaves);

    auto overrideList = [&](bool enable, std::optional<std::vector<std::string>> users) {
        EXPECT_TRUE(
            (request<&PVServerProtocol::overrideKorvaneMusicSubscriptionStatus, void(FKErrorPtr)>(
                [](FKErrorPtr e) { EXPECT_FALSE(e); }, enable, users)));
        return FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)
            ->objectForKey(kOverrideKorvaneMusicSubscriptionStatus);
    };
    EXPECT_EQ(overrideList(true, std::nullopt),
              FKValue(FKArray{FKValue(kOverrideKorvaneMusicSubscriptionStatusAllUsers)}));
    EXPECT_EQ(overrideList(true, std::vector<std::string>{kAda}), FKValue(FKArray{FKValue(kAda)}));
    FKValue removed = overrideList(false, std::nullopt);
    EXPECT_FALSE(removed.asArray()) << removed.description();
}

}  // namespace
