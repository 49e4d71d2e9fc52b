// Accounts requests answered by provisad from its record caches, catalogue and fixtures, reached
// through the launcher as a client.
#include <signal.h>

#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "ProvisadProcessTestSupport.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVServerProtocol.h"
#include "provisa/PVServiceUpdateOptions.h"
#include "provisa/PVSetupBundle.h"

using namespace provisad_test;

namespace {

// Ada gets a cached record for this service, while the next one is put in the catalogue alone.
// That difference lets the tests tell a service somebody has from one that is merely known.
constexpr const char* kTunes = "CCCCCCCC-0000-0000-0000-000000000001";
constexpr const char* kWaves = "CCCCCCCC-0000-0000-0000-000000000002";

// Seeds two caches before the daemon is started, then talks to it as an ordinary client. Tests add
// their own fixture files, call startAndSettle, and send requests through request or resolve.
class ProvisadRequests : public ProvisadProcess {
  protected:
    void SetUp() override {
        ProvisadProcess::SetUp();
        // Comes ahead of the setObjectWithCustomClass calls below, which store instances of custom
        // classes rather than plain values.
        ProvisaRegisterSecureCodingClasses();
        auto defaults = PVDDefaultsManager::sharedManager();
        // The record ties Tunes to Ada in kHome. No other user or home is given one, so answers
        // naming Ada, and a negative answer for kOtherHome, can be traced to this single entry.
        auto ada = std::make_shared<MediaService>(U(kTunes));
        auto record = std::make_shared<PVDDefaultsInfo>(ada, U(kHome), U(kAda));
        record->setRecordType(PVServiceAccountRecordType);
        ASSERT_TRUE(defaults->setObjectWithCustomClass(FKValue(FKArray{FKValue(record)}),
                                                       kPrivateDatabaseKeyData));
        FKArray catalogue;
        // The first entry spells out std::tuple because the element type is deduced from it; the
        // bare braces after it are then converted to that type. Music is the first-party entry,
        // there so that the third-party listing has something to leave out.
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
        // Each request gets a connection of its own, which is resumed before the message is sent
        // and invalidated once the outcome is known. Callers name the method and the reply
        // signature; the argument types are deduced, which is why call sites wrap values in the
        // exact std::optional or shared_ptr type.
        auto c = FKRelmConnection::initWithMachServiceName(kProvisaServerServiceName);
        c->setRemoteObjectInterface(PVServerExportedInterface());
        c->resume();
        struct Box {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false, answered = false;
        };
        // Shared ownership, because both callbacks hold the box and one of them may still exist
        // after the wait below has timed out and this function has returned.
        auto box = std::make_shared<Box>();
        // A connection error ends the wait early but leaves answered false, so the caller sees the
        // same result as for a timeout without spending the full twenty seconds.
        auto proxy = c->remoteObjectProxyWithErrorHandler([box](FKErrorPtr) {
            std::lock_guard<std::mutex> lock(box->mu);
            box->done = true;
            box->cv.notify_all();
        });
        // The caller's answer runs before done is set. The waiting thread therefore cannot wake
        // until the variables captured by the answer have been written, and taking the mutex
        // afterwards makes those writes visible to it.
        proxy->template call<M>(args..., std::function<Reply>([box, answer](auto... values) {
                                    answer(values...);
                                    std::lock_guard<std::mutex> lock(box->mu);
                                    box->answered = box->done = true;
                                    box->cv.notify_all();
                                }));
        std::unique_lock<std::mutex> lock(box->mu);
        // The predicate covers a reply that arrived before the wait began, as well as spurious
        // wake-ups.
        box->cv.wait_for(lock, std::chrono::seconds(20), [&] { return box->done; });
        bool answered = box->answered;
        // Released before invalidate, so that a callback run during the teardown could still take
        // the mutex.
        lock.unlock();
        c->invalidate();
        return answered;
    }

    // Both halves are kept because a resolution can carry an error and still describe the service,
    // as the "nobody has it" row expects.
    struct Resolved {
        std::shared_ptr<const PVServiceResolutionInfo> info;
        FKErrorPtr error;
    };
    Resolved resolve(std::optional<std::string> bundle, std::optional<std::string> shared) {
        Resolved r;
        // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. With
        // no answer r stays empty, and the caller's own check on info stops the test. The extra
        // parentheses keep the commas of the template arguments from splitting the macro's
        // argument.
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
    // Written before the start so that the daemon has it from the beginning. S-SILENT is the
    // speaker ID that two of the rows below pass as the shared user.
    root_.write("etc/provisa/assistant.json",
                R"({"multiUser": true, "speakers": {"S-SILENT": {"silent": true}}})");
    // A fatal failure inside a helper returns from that helper alone; the wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    struct Row {
        const char* what;
        std::optional<std::string> bundle, shared;
        std::string wantBundle;
        std::optional<std::string> wantUser;
        int64_t wantCode;
    };
    // Podcasts and first-party music come back with no home user, although Ada is known. Tunes
    // resolves to Ada with or without the silent speaker. Waves is in the catalogue but on
    // nobody's account, so it keeps its bundle ID and carries code 5. With no bundle named, the
    // answer falls to Tunes, the one service a member has.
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
        // Stays empty even in the rows that pass a speaker ID: S-SILENT does not come back as a
        // shared user.
        EXPECT_FALSE(r.info->userAccountInfo()->sharedUserID());
        // An absent error is mapped to 0, so success and failure rows share one comparison.
        EXPECT_EQ(r.error ? r.error->code() : 0, row.wantCode);
    }
    // The miss was recorded for the catalogue's service.
    FKValue missed = FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)
                         ->objectForKey(kMissedServiceRequestKey);
    // Checked after the loop, so the record must also survive the successful row that follows the
    // miss. What is stored is the service ID from the catalogue, not the bundle ID that was asked
    // for.
    ASSERT_TRUE(missed.asDictionary());
    EXPECT_EQ(missed.asDictionary()->at(kMissedServiceRequestServiceKey), FKValue(kWaves));
}

TEST_F(ProvisadRequests, ServiceChoicesCatalogueAndOverride) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    std::vector<std::string> offered;
    ASSERT_TRUE((request<&PVServerProtocol::getSupportedThirdPartyMediaServices,
                         void(std::optional<PVServiceAppInfoList>, FKErrorPtr)>(
        [&](std::optional<PVServiceAppInfoList> l, FKErrorPtr) {
            // An absent list leaves offered empty, and the comparison below then fails with the
            // missing names shown.
            if (l)
                for (const auto& i : *l) offered.push_back(i->serviceBundleID());
        })));
    // Sorted so that the order of the daemon's list does not matter. Music is in the seeded
    // catalogue but must be missing here, being first-party.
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
    // The dictionary is keyed by the home user's ID string, and each value read here is an array
    // of app infos.
    ASSERT_TRUE(choices->count(kAda));
    auto* ada = choices->at(kAda).asArray();
    // Exactly one entry: Waves is in the catalogue too, but a choice needs a record on the user's
    // account. The check also guards the index below.
    ASSERT_TRUE(ada && ada->size() == 1);
    EXPECT_EQ((*ada)[0].asObject<PVServiceAppInfo>()->serviceName(), "Tunes");

    std::shared_ptr<const PVPublicDBInfo> entry;
    // Looks up the catalogue by bundle ID, so it finds Waves although no user has it.
    ASSERT_TRUE((request<&PVServerProtocol::getPublicInfoForBundleID,
                         void(std::shared_ptr<const PVPublicDBInfo>)>(
        [&](std::shared_ptr<const PVPublicDBInfo> e) { entry = e; },
        std::optional<std::string>("com.waves.app"))));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->serviceID(), kWaves);

    // Sends the override and then reads the stored value straight from the defaults domain. There
    // is no polling, so the daemon must have stored the change by the time its answer arrives.
    auto overrideList = [&](bool enable, std::optional<std::vector<std::string>> users) {
        EXPECT_TRUE(
            (request<&PVServerProtocol::overrideKorvaneMusicSubscriptionStatus, void(FKErrorPtr)>(
                [](FKErrorPtr e) { EXPECT_FALSE(e); }, enable, users)));
        return FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)
            ->objectForKey(kOverrideKorvaneMusicSubscriptionStatus);
    };
    // Enabling without a user list stores a single marker that stands for all users instead of
    // listing them.
    EXPECT_EQ(overrideList(true, std::nullopt),
              FKValue(FKArray{FKValue(kOverrideKorvaneMusicSubscriptionStatusAllUsers)}));
    // The new list replaces the earlier one. Had it been appended, the array would hold the
    // all-users marker and Ada, two entries instead of one.
    EXPECT_EQ(overrideList(true, std::vector<std::string>{kAda}), FKValue(FKArray{FKValue(kAda)}));
    // Disabling without a user list leaves no array behind, whatever was enabled before; here that
    // was the list holding Ada.
    FKValue removed = overrideList(false, std::nullopt);
    EXPECT_FALSE(removed.asArray()) << removed.description();
}

// What a request answered: its error, and whether any answer came.
struct Outcome {
    bool answered = false;
    FKErrorPtr error;
};

// Each row breaks one precondition and expects the matching error. The worker's own log line must
// stay absent, which separates an early refusal from a failure further down that might look
// similar to the client.
TEST_F(ProvisadRequests, ArgumentChecksAnswerTheirErrorsWithoutCallingTheWorker) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    auto tunes = std::make_shared<const MediaService>(U(kTunes));
    // Not const like tunes, because the removable flag has to be changed before the service is
    // sent.
    auto fixed = std::make_shared<MediaService>(U(kWaves));
    fixed->setIsServiceRemovable(false);
    // none is an empty identifier and takes the place of whichever one a row leaves out.
    const std::optional<FKUUID> home = U(kHome), user = U(kAda), none;
    using Flag = void(bool, FKErrorPtr);
    using Services = void(std::optional<PVMediaServiceList>, FKErrorPtr);
    using Service = void(std::shared_ptr<const MediaService>, FKErrorPtr);
    using ByUser = void(std::optional<FKDictionary>, FKErrorPtr);
    // For replies whose single value is an error. The reference to o stays valid because each row
    // declares its Outcome in the same lambda that waits for the request.
    auto keep = [](Outcome& o) {
        return [&o](FKErrorPtr e) {
            o.answered = true;
            o.error = e;
        };
    };
    struct Row {
        const char* what;
        // A callable, so that building the table sends nothing and each request goes out from the
        // loop under its own trace. The lambdas capture the locals above by reference, and those
        // outlive the table.
        std::function<Outcome()> send;
        int64_t code;
        const char* key;         // nullptr: no text of the daemon's own
        std::string text;        // the text under key
        const char* workerLine;  // logged only when the worker answered
    };
    const std::vector<Row> rows = {
        {"available services, no home user",
         [&] {
             Outcome o;
             o.answered = request<&PVServerProtocol::getAvailableServices, Services>(
                 [&](std::optional<PVMediaServiceList> l, FKErrorPtr e) {
                     EXPECT_FALSE(l);
                     o.error = e;
                 },
                 home, none);
             return o;
         },
         3, PVUserInfoErrorStringKey,
         "Failed to fetch available services, NIL identifiers provided",
         "Failed to fetch services Error Domain"},
        {"cached services, no home",
         [&] {
             Outcome o;
             o.answered = request<&PVServerProtocol::getCachedAvailableServices, Services>(
                 [&](std::optional<PVMediaServiceList>, FKErrorPtr e) { o.error = e; }, none, user);
             return o;
         },
         3, PVUserInfoErrorStringKey,
         "Failed to fetch available services, NIL identifiers provided",
         "Failed to fetch services from cache: Error Domain"},
        {"add, no set-up bundles",
         [&] {
             // The service is valid and only the bundles are absent. The expected error has code 3
             // and no text under the daemon's key, unlike the missing-identifier rows, which do
             // carry one.
             Outcome o;
             o.answered = request<&PVServerProtocol::addMediaService, Flag>(
                 [&](bool ok, FKErrorPtr e) {
                     EXPECT_FALSE(ok);
                     o.error = e;
                 },
                 std::shared_ptr<const MediaService>(tunes), std::optional<PVSetupBundleList>());
             return o;
         },
         3, nullptr, "", "Error fetching authentication tokens"},
        {"add, empty set-up bundles",
         [&] {
             // A list that is present but empty must be refused exactly like an absent one, so a
             // check for presence alone would not be enough.
             Outcome o;
             o.answered = request<&PVServerProtocol::addMediaService, Flag>(
                 [&](bool, FKErrorPtr e) { o.error = e; },
                 std::shared_ptr<const MediaService>(tunes),
                 std::optional<PVSetupBundleList>(PVSetupBundleList{}));
             return o;
         },
         3, nullptr, "", "Error fetching authentication tokens"},
        {"remove, not removable",
         [&] {
             // Both identifiers are supplied, so the refusal can come only from the removable
             // flag. It has code 1 and names the service, whereas a missing identifier gives code
             // 3.
             Outcome o;
             o.answered = request<&PVServerProtocol::removeMediaService, Flag>(
                 [&](bool, FKErrorPtr e) { o.error = e; },
                 std::shared_ptr<const MediaService>(fixed), home, user);
             return o;
         },
         1, PVUserInfoErrorStringKey, std::string("Removing service ") + kWaves + " is prohibited",
         "Failed to remove service from home Error Domain"},
        {"remove, no home user",
         [&] {
             Outcome o;
             o.answered = request<&PVServerProtocol::removeMediaService, Flag>(
                 [&](bool, FKErrorPtr e) { o.error = e; },
                 std::shared_ptr<const MediaService>(tunes), home, none);
             return o;
         },
         3, PVUserInfoErrorStringKey, "Failed to remove service, NIL identifiers provided",
         "Failed to remove service from home Error Domain"},
        {"update default, no home",
         [&] {
             Outcome o;
             o.answered = request<&PVServerProtocol::updateDefaultMediaService, Flag>(
                 [&](bool, FKErrorPtr e) { o.error = e; },
                 std::shared_ptr<const MediaService>(tunes), none, user);
             return o;
         },
         3, PVUserInfoErrorStringKey, "Failed to update default service, NIL identifiers provided",
         "Failed to update default media service Error Domain"},
        {"get default, no identifiers",
         [&] {
             Outcome o;
             o.answered = request<&PVServerProtocol::getDefaultMediaService, Service>(
                 [&](std::shared_ptr<const MediaService> s, FKErrorPtr e) {
                     EXPECT_FALSE(s);
                     o.error = e;
                 },
                 none, none);
             return o;
         },
         3, PVUserInfoErrorStringKey, "Failed to fetch default service, NIL identifiers provided",
         "Failed to fetch default service Error Domain"},
        {"update property, no service and no options",
         [&] {
             // Service, identifiers and options are all missing, yet the error is the one for the
             // service, code 2. That pins the order: the service is checked before the other two.
             Outcome o;
             o.answered = request<&PVServerProtocol::updateProperty, Flag>(
                 [&](bool, FKErrorPtr e) { o.error = e; }, std::shared_ptr<const MediaService>(),
                 none, none, std::shared_ptr<const PVServiceUpdateOptions>());
             return o;
         },
         2, PVUserInfoErrorStringKey, "Nil MediaService object",
         "Failed to updated service property Error Domain"},
        {"update property, no options",
         [&] {
             // With the service and identifiers in place, the missing options are what is left to
             // report, as code 1.
             Outcome o;
             o.answered = request<&PVServerProtocol::updateProperty, Flag>(
                 [&](bool, FKErrorPtr e) { o.error = e; },
                 std::shared_ptr<const MediaService>(tunes), home, user,
                 std::shared_ptr<const PVServiceUpdateOptions>());
             return o;
         },
         1, PVUserInfoErrorStringKey, "Nil property values",
         "Failed to updated service property Error Domain"},
        {"update property, no home user",
         [&] {
             // Carries real options, so that the request gets past the options check and fails on
             // the missing home user with code 3.
             Outcome o;
             o.answered = request<&PVServerProtocol::updateProperty, Flag>(
                 [&](bool, FKErrorPtr e) { o.error = e; },
                 std::shared_ptr<const MediaService>(tunes), home, none,
                 std::shared_ptr<const PVServiceUpdateOptions>(
                     std::make_shared<PVServiceUpdateOptions>(
                         PVServicePropertyTypeUpdateListeningHistory, FKValue(true))));
             return o;
         },
         3, PVUserInfoErrorStringKey, "Failed to update property, NIL identifiers provided",
         "Failed to updated service property Error Domain"},
        {"configuration info, no home users",
         [&] {
             // An empty list counts as no home user; the service ID is valid and does not help.
             Outcome o;
             o.answered = request<&PVServerProtocol::getServiceConfigurationInfo, ByUser>(
                 [&](std::optional<FKDictionary>, FKErrorPtr e) { o.error = e; },
                 std::optional<std::vector<std::string>>(std::vector<std::string>{}),
                 std::optional<FKUUID>(U(kTunes)));
             return o;
         },
         1, FKLocalizedDescriptionKey, "Failed to fetch service config info for Nil homeUserID",
         "Failed to fetch service config info Error Domain"},
        {"configuration info, a home user that is no UUID",
         [&] {
             // One malformed entry spoils the whole request: Ada's ID is valid, but the list is
             // refused with the same text as an empty one instead of being answered for her alone.
             Outcome o;
             o.answered = request<&PVServerProtocol::getServiceConfigurationInfo, ByUser>(
                 [&](std::optional<FKDictionary>, FKErrorPtr e) { o.error = e; },
                 std::optional<std::vector<std::string>>(std::vector<std::string>{kAda, "../x"}),
                 std::optional<FKUUID>(U(kTunes)));
             return o;
         },
         1, FKLocalizedDescriptionKey, "Failed to fetch service config info for Nil homeUserID",
         "Failed to fetch service config info Error Domain"},
        {"cached service info, no bundle ID",
         [&] {
             // A home user is given, so the missing bundle ID is the sole reason left for
             // refusing. The reply has three values, and both the service and the user must be
             // empty beside the error.
             Outcome o;
             o.answered = request<&PVServerProtocol::getCachedServiceInfo,
                                  void(std::shared_ptr<const MediaService>,
                                       std::optional<std::string>, FKErrorPtr)>(
                 [&](std::shared_ptr<const MediaService> s, std::optional<std::string> u,
                     FKErrorPtr e) {
                     EXPECT_FALSE(s);
                     EXPECT_FALSE(u);
                     o.error = e;
                 },
                 std::optional<std::string>(), std::optional<std::string>(kAda),
                 std::optional<std::string>());
             return o;
         },
         1, FKLocalizedDescriptionKey, "ServiceBundleID cannot be nil", "The user "},
        {"switch account info, no home",
         [&] {
             Outcome o;
             o.answered = request<&PVServerProtocol::switchUserAccountInfo, void(FKErrorPtr)>(
                 keep(o), std::shared_ptr<const MediaService>(tunes), none, user);
             return o;
         },
         1, FKLocalizedDescriptionKey,
         "Failed to switch user account info, Nil Attributes provided", "switched account info"},
    };
    // The assertions in this loop are fatal, so the first row that gets no answer or no error ends
    // the test; the trace names that row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Outcome o = row.send();
        ASSERT_TRUE(o.answered);
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->domain(), PVErrorDomain);
        EXPECT_EQ(o.error->code(), row.code);
        // The key's presence is asserted before it is read, so a missing text is reported with the
        // full error description.
        if (row.key) {
            ASSERT_TRUE(o.error->userInfo().count(row.key)) << o.error->description();
            EXPECT_EQ(o.error->userInfo().at(row.key), FKValue(row.text));
        } else {
            EXPECT_FALSE(o.error->userInfo().count(PVUserInfoErrorStringKey))
                << o.error->description();
        }
        EXPECT_EQ(logCount(row.workerLine), 0u) << "the worker was not called";
    }
}

TEST_F(ProvisadRequests, RequestsWithTheirArgumentsReachTheDataController) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    auto tunes = std::make_shared<const MediaService>(U(kTunes));
    // The reply's content is ignored, as success depends on more than the arguments. What matters
    // is the log, polled below for either outcome: the failure line begins with the text that the
    // refused requests must not produce.
    ASSERT_TRUE((request<&PVServerProtocol::getAvailableServices,
                         void(std::optional<PVMediaServiceList>, FKErrorPtr)>(
        [&](std::optional<PVMediaServiceList>, FKErrorPtr) {}, std::optional<FKUUID>(U(kHome)),
        std::optional<FKUUID>(U(kAda)))));
    EXPECT_TRUE(eventually([&] {
        return logCount("Failed to fetch services Error") +
                   logCount("Services configured on account ") >
               0;
    }));

    // Ada's cached record of another provider's service in this home.
    bool available = false;
    ASSERT_TRUE((request<&PVServerProtocol::thirdPartyMusicAvailable, void(bool)>(
        [&](bool a) { available = a; }, std::optional<FKUUID>(U(kHome)))));
    EXPECT_TRUE(available);
    EXPECT_TRUE(logged("thirdPartyMusicAvailable available Y"));
    // available still holds true from the first home, so the false expected next must have been
    // written by this second answer.
    ASSERT_TRUE((request<&PVServerProtocol::thirdPartyMusicAvailable, void(bool)>(
        [&](bool a) { available = a; }, std::optional<FKUUID>(U(kOtherHome)))));
    EXPECT_FALSE(available);

    // Ada's cached services, filled from the catalogue.
    std::optional<PVMediaServiceList> cached;
    ASSERT_TRUE((request<&PVServerProtocol::getCachedAvailableServices,
                         void(std::optional<PVMediaServiceList>, FKErrorPtr)>(
        [&](std::optional<PVMediaServiceList> l, FKErrorPtr e) {
            EXPECT_FALSE(e);
            cached = l;
        },
        std::optional<FKUUID>(U(kHome)), std::optional<FKUUID>(U(kAda)))));
    // The size is checked before front is used, since calling it on an empty list is undefined.
    ASSERT_TRUE(cached && cached->size() == 1);
    EXPECT_EQ(cached->front()->serviceID(), U(kTunes));

    // A renewal answers the service even when the tokens could not be fetched.
    std::shared_ptr<const MediaService> renewed;
    FKErrorPtr error;
    ASSERT_TRUE((request<&PVServerProtocol::requestAuthRenewalForMediaService,
                         void(std::shared_ptr<const MediaService>, FKErrorPtr)>(
        [&](std::shared_ptr<const MediaService> s, FKErrorPtr e) {
            renewed = s;
            error = e;
        },
        std::shared_ptr<const MediaService>(tunes), std::optional<std::string>(kAda),
        std::optional<std::string>())));
    // Service and error are expected together here, so a client cannot take a returned service as
    // proof that the renewal worked.
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->serviceID(), U(kTunes));
    EXPECT_TRUE(error) << "no tokens for the service in the auth fixture";
}

TEST_F(ProvisadRequests, SetVersionMakesTheNextStartMigrateAgain) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    // Establishes that the stored version is already current. The migration seen later is then
    // caused by setVersion and not by a first start.
    EXPECT_TRUE(logged("Version is current"));

    // Account of Bob and Ada: the owner, Ada, becomes the speaker's preferred user.
    root_.write("etc/accora/accounts.json",
                std::string(R"({"accounts": [{"username": "family", "QXID": "1", "active": true,
                    "homeUserIdentifiers": [")") +
                    kBob + "\", \"" + kAda + "\"]}]}");
    // Clears the speaker's preferred user and its selection type, so that finding Ada and type 1
    // at the end can only be the migration's work.
    ASSERT_TRUE(change([](domvar::StoreState& s) {
        s.accessory(U(kSpeaker))->preferredMediaUser.reset();
        s.accessory(U(kSpeaker))->preferredUserSelectionType = 0;
        return true;
    }));
    // Sent while the daemon is running and before it is killed, because the stored version matters
    // at the next start.
    ASSERT_TRUE((request<&PVServerProtocol::setVersion, void(FKErrorPtr)>(
        [](FKErrorPtr e) { EXPECT_FALSE(e); }, uint64_t(0))));
    EXPECT_TRUE(logged("Setting version to 0"));
    const int64_t pid = launcher_.pidOf("com.korvane.provisad");
    // Must hold before kill is called: a pid of 0 would signal the test's own process group, and a
    // negative one other processes.
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be handled, so the daemon gets no chance to save anything on the way out. The
    // version it acknowledged must already be stored.
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    // Waits until the launcher no longer reports the old pid, so that the next start is not
    // mistaken for the process just killed.
    EXPECT_TRUE(eventually([&] { return launcher_.pidOf("com.korvane.provisad") != pid; }));
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    EXPECT_TRUE(logged("Migrating (from version 0 to 1)"));
    // Bob stands before Ada in the account file, so merely taking the first user would have chosen
    // him. Ownership has to decide.
    EXPECT_TRUE(logged("Found multiple users including home owner, set primary user to owner"));
    EXPECT_TRUE(eventually([] {
        // Read from the store itself and polled. A store that cannot be read yet, or lacks the
        // speaker, counts as not there yet rather than as a crash.
        auto state = domvar::readStore(nullptr);
        auto* speaker = state ? state->accessory(U(kSpeaker)) : nullptr;
        return speaker && speaker->preferredMediaUser == U(kAda) &&
               speaker->preferredUserSelectionType == 1;
    }));
}

TEST_F(ProvisadRequests, AnEraseInstallSkipsTheMigration) {
    // An old stored version, then a restart on an erased device.
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    // Version 5 differs from the 1 expected at the end, so the final check cannot pass on a value
    // left over from the first start.
    ASSERT_TRUE((request<&PVServerProtocol::setVersion, void(FKErrorPtr)>(
        [](FKErrorPtr e) { EXPECT_FALSE(e); }, uint64_t(5))));
    // Put in place before the kill, so that the restarted daemon finds it when it decides whether
    // to migrate.
    root_.write("etc/shiftra/disposition.json", R"({"disposition": 1})");
    const int64_t pid = launcher_.pidOf("com.korvane.provisad");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return launcher_.pidOf("com.korvane.provisad") != pid; }));
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    EXPECT_TRUE(logged("Detected erase install, skipping migration"));
    // The skip message alone would not rule out a migration that ran anyway, so its log line is
    // checked for absence too.
    EXPECT_EQ(logCount("Migrating (from version 5"), 0u);
    EXPECT_TRUE(eventually([] {
        // Skipping still brings the stored version to 1. Otherwise 5 would remain and a later
        // ordinary start would face the old version again.
        return FKUserDefaults::initWithSuiteName(kProvisaUserDefaultsDomain)
                   ->objectForKey(kMigratorVersionDefaultsKey) == FKValue(1ull);
    }));
}

TEST_F(ProvisadRequests, MediaIntentsAreResolvedFromTheirJSONForm) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    // wantText selects the kind of row: when set, an error and no info are expected and wantBundle
    // and wantUser go unused; when null, the reverse holds.
    struct Row {
        const char* what;
        std::optional<std::string> intent;
        std::string wantBundle;  // empty: no answer expected
        std::optional<std::string> wantUser;
        const char* wantText;  // the error's text, or nullptr
    };
    // The bundle to resolve comes from the private data inside the intent, under a key that
    // depends on its class. A missing intent has an error text of its own, while a wrong class and
    // broken JSON share one.
    const std::vector<Row> rows = {
        {"a play intent proxied to an app Ada has",
         std::string(R"({"class": "PUPlayMediaIntent", "privatePlayMediaIntentData":
             {"proxiedBundleIdentifier": "com.tunes.app"}})"),
         "com.tunes.app", std::string(kAda), nullptr},
        {"an add intent for podcasts is answered at once",
         std::string(R"({"class": "PUAddMediaIntent", "privateAddMediaIntentData":
             {"proxiedBundleIdentifier": ")") +
             kPodcastsBundleIdentifier + R"("}})",
         kPodcastsBundleIdentifier, std::nullopt, nullptr},
        {"no intent", std::nullopt, "", std::nullopt, "PUIntent cannot be nil"},
        {"an intent of another kind", std::string(R"({"class": "PUStopAnnouncementIntent"})"), "",
         std::nullopt, "Unexpected values in PUIntent"},
        {"an intent that does not decode", std::string("{\"class\": "), "", std::nullopt,
         "Unexpected values in PUIntent"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared inside the loop, so nothing from the previous row's answer can satisfy the
        // checks of this one.
        Resolved r;
        ASSERT_TRUE((request<&PVServerProtocol::getResolvedServiceInfoCompletion,
                             void(std::shared_ptr<const PVServiceResolutionInfo>, FKErrorPtr)>(
            [&](std::shared_ptr<const PVServiceResolutionInfo> i, FKErrorPtr e) {
                r = {i, e};
            },
            row.intent)));
        if (row.wantText) {
            EXPECT_FALSE(r.info);
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code(), 1);
            EXPECT_EQ(r.error->localizedDescription(), row.wantText);
            continue;
        }
        ASSERT_TRUE(r.info);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.info->serviceAppInfo()->serviceBundleID(), row.wantBundle);
        EXPECT_EQ(r.info->userAccountInfo()->homeUserID(), row.wantUser);
    }
}

}  // namespace
