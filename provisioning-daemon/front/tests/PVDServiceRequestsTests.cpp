// The service-record requests and the migrator, in process: the data controller and the auth
// token provider replaced by recording fakes, the home framework fed by a fixture.
#include <future>
#include <thread>

#include "../../home/tests/HomeTestSupport.h"
#include "PVDAccountsWorker.h"
#include "PVDAuthTokenSource.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDManager.h"
#include "PVDMigrator.h"
#include "accora/AccoraTesting.h"
#include "metrova/MetrovaTesting.h"
#include "provisa/FKError+Provisa.h"
#include "provisa/PVDDefaultsInfo.h"
#include "shiftra/ShiftraTesting.h"
#include "system/ClockTesting.h"
#include "system/TransactionTesting.h"

using namespace home_test;

namespace {

const FKUUID kTunes = *FKUUID::initWithUUIDString("CCCCCCCC-0000-0000-0000-000000000001");
const FKUUID kWaves = *FKUUID::initWithUUIDString("CCCCCCCC-0000-0000-0000-000000000002");

// Records the calls; answers as the test sets it, or keeps the completion for later.
class FakeWorker final : public PVDAccountsWorker {
  public:
    // mu guards calls and heldRenewal. error and holdRenewal are read without it, so a test sets
    // them before it makes the request that uses them.
    std::mutex mu;
    std::vector<std::string> calls;
    // One error answers the requests. Where a completion takes a flag, the flag is derived as
    // !error: null gives (true, null), and a set error gives (false, that error).
    FKErrorPtr error;
    bool holdRenewal = false;
    PVDFlagCompletion heldRenewal;
    std::shared_ptr<PVDTransactionTask> transaction;

    void record(const std::string& c) {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(c);
    }
    // Returns a copy taken under the lock, so a test can compare the list even if another thread
    // is still recording.
    std::vector<std::string> journal() {
        std::lock_guard<std::mutex> lock(mu);
        return calls;
    }

    // The transaction is kept even when error is set. In the failed-save row the fake therefore
    // still owns a reference, so a count of zero open transactions there shows that the front
    // ended it, and did not merely drop its own pointer.
    void addMediaService(std::shared_ptr<const MediaService>, PVDSetupBundleList bundles,
                         std::shared_ptr<PVDTransactionTask> t, PVDFlagCompletion c) override {
        record("add " + std::to_string(bundles.size()));
        transaction = t;
        c(!error, error);
    }
    void getAvailableServices(FKDictionary, PVDServicesCompletion c) override {
        record("available");
        c(std::nullopt, error);
    }
    void getCachedAvailableServices(std::optional<FKUUID>, std::optional<FKUUID>,
                                    PVDServicesCompletion c) override {
        record("cached");
        c(std::nullopt, error);
    }
    bool thirdPartyMusicAvailable(std::optional<FKUUID>) override {
        record("third party");
        return true;
    }
    void removeMediaService(std::shared_ptr<const MediaService>, FKDictionary,
                            PVDFlagCompletion c) override {
        record("remove");
        c(!error, error);
    }
    // The journal line takes the user from the info dictionary, not from a parameter, so it shows
    // that the front put the home user's id there, as a string, under the key the record layer
    // reads.
    void updateDefaultMediaService(std::shared_ptr<const MediaService> s, FKDictionary info,
                                   PVDFlagCompletion c) override {
        record("default " + s->serviceID().UUIDString() + " " +
               *info.at(kCRDatabaseAccessUserInfoHomeUserIDKey).asString());
        c(!error, error);
    }
    void getDefaultMediaService(
        FKDictionary,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> c) override {
        record("get default");
        c(nullptr, error);
    }
    // Only the number of users goes into the journal. The front's own request takes no user list,
    // so the number shows that the front worked out the list itself before it called here.
    void getDefaultMediaServiceForAllUsers(
        std::vector<FKUUID> users,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        record("all defaults " + std::to_string(users.size()));
        c(FKDictionary{}, error);
    }
    void updateProperty(std::shared_ptr<const MediaService>,
                        std::shared_ptr<const PVServiceUpdateOptions>, FKDictionary,
                        PVDFlagCompletion c) override {
        record("property");
        c(!error, error);
    }
    void getServiceConfigurationInfo(
        std::vector<FKUUID> users, std::optional<FKUUID>,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> c) override {
        record("configuration " + std::to_string(users.size()));
        c(FKDictionary{}, error);
    }
    void getCachedServiceInfo(std::string bundle, std::optional<std::string>,
                              std::optional<std::string>,
                              std::function<void(std::shared_ptr<const MediaService>,
                                                 std::optional<std::string>, FKErrorPtr)>
                                  c) override {
        record("cached info " + bundle);
        c(nullptr, std::nullopt, error);
    }
    // The line tells two things about the arguments: whether the service carries a non-empty
    // access token, and whether a user was given. After a failed token fetch, for example, a
    // request for Ada is recorded as "renewal bare user".
    void updateAuthRenewalForMediaService(std::shared_ptr<const MediaService> s,
                                          std::optional<FKUUID> user,
                                          PVDFlagCompletion c) override {
        record(std::string("renewal ") + (s && !s->accessToken().empty() ? "with tokens" : "bare") +
               (user ? " user" : " no user"));
        // Holding the completion stands for an update that is still running. record() has released
        // mu by now; the mutex is not recursive, so taking it any earlier in this method would
        // deadlock.
        if (holdRenewal) {
            std::lock_guard<std::mutex> lock(mu);
            heldRenewal = std::move(c);
            return;
        }
        c(!error, error);
    }
    void switchUserAccountInfo(std::shared_ptr<const MediaService>, FKUUID, FKUUID,
                               std::function<void(FKErrorPtr)> c) override {
        record("switch");
        c(error);
    }
};

class FakeTokens final : public PVDAuthTokenSource {
  public:
    FKErrorPtr fetchError, validateError;
    std::atomic<int> fetches{0}, validations{0};
    // The service comes in as const, so the token is set on a copy. On an error the completion
    // still gets that copy, without a token, together with the error, so the front has a service
    // to hand on in both cases.
    void fetchAuthTokensForMediaService(
        std::shared_ptr<const MediaService> service, std::optional<std::string>,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> c) override {
        ++fetches;
        auto filled = std::make_shared<MediaService>(*service);
        if (!fetchError) filled->setAccessToken("access");
        c(filled, fetchError);
    }
    void validateConfigurationResourceForMediaService(std::shared_ptr<const MediaService>,
                                                      std::optional<std::string>,
                                                      std::function<void(FKErrorPtr)> c) override {
        ++validations;
        c(validateError);
    }
};

// A migrator that tells when a migration has run.
class SignallingMigrator : public PVDMigrator {
  public:
    explicit SignallingMigrator(std::function<void()> ran) : ran_(std::move(ran)) {}
    // ran_ is called when the base method returns, not from the completion, so the signal says
    // that the call has been made and is over, and says nothing about its error.
    void performMigrationIfNeeded(std::function<void(FKErrorPtr)> completion) override {
        PVDMigrator::performMigrationIfNeeded(std::move(completion));
        ran_();
    }

  private:
    std::function<void()> ran_;
};

// Gives each test a PVDManager wired to the fakes and called directly, already past its start-up
// migration, with no cached default service and no stored migrator version. What a test then finds
// in the journal or the defaults comes from its own requests.
class ServiceRequests : public HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        // The fakes go in before the manager is created, so nothing that its start-up does can
        // reach the real worker or token provider. The two defaults are cleared first as well,
        // since values left by another test would change what the start-up finds.
        PVDAccountsWorker::setShared(worker_);
        PVDAuthTokenSource::setShared(tokens_);
        MetrovaTestingReset();
        defaults()->removeObjectForDefault(kPrivateDatabaseKeyData);
        defaults()->removeObjectForDefault(kMigratorVersionDefaultsKey);
        start(fixture(0x02));
        PVDManager::Collaborators c;
        c.homeManager = manager_;
        c.settingsInterface = std::make_shared<PVDHomeSettingsInterface>(manager_);
        c.serveRequests = false;
        // Both objects are shared, because the migrator factory and its migrators may outlive this
        // method. The once flag is needed because the factory can be called again and a second
        // set_value on the same promise would throw.
        auto settled = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::once_flag>();
        c.makeMigrator = [settled, once] {
            return std::make_shared<SignallingMigrator>(
                [settled, once] { std::call_once(*once, [&] { settled->set_value(); }); });
        };
        front_ = PVDManager::create(std::move(c));
        // The empty block waits its turn on the queue, so whatever the front had already put on
        // its serial start-up work is ahead of it.
        dispatch_sync(front_->startupQueue(), [] {});
        // Home data is complete before the front object registers: it runs its second phase at
        // once, and the tests begin when that phase has migrated.
        ASSERT_EQ(settled->get_future().wait_for(std::chrono::seconds(30)),
                  std::future_status::ready);
        // The start-up migration leaves a version stored. Removing it lets each test begin without
        // one, so a version found later was written by that test.
        defaults()->removeObjectForDefault(kMigratorVersionDefaultsKey);
    }
    // The front goes first, while the shared worker and token source are still the fakes. The
    // defaults and the two files are then emptied so that accounts, a disposition or a cached
    // record from one test do not reach the next.
    void TearDown() override {
        front_.reset();
        PVDAccountsWorker::setShared(nullptr);
        PVDAuthTokenSource::setShared(nullptr);
        defaults()->removeObjectForDefault(kPrivateDatabaseKeyData);
        defaults()->removeObjectForDefault(kMigratorVersionDefaultsKey);
        Root::root().write("etc/accora/accounts.json", "{}");
        Root::root().write("etc/shiftra/disposition.json", "{}");
        HomeTest::TearDown();
    }
    static std::shared_ptr<PVDDefaultsManager> defaults() {
        return PVDDefaultsManager::sharedManager();
    }
    // The private cache holds Ada's default-service record for the service.
    static void cacheDefaultService(const FKUUID& service) {
        // The classes are registered before the record is archived. The cache is an array even for
        // one record, and the record type is set because the front has to recognise it as a
        // default-service record. The assertion below returns only from this helper, not from the
        // test that calls it.
        ProvisaRegisterSecureCodingClasses();
        auto record = std::make_shared<PVDDefaultsInfo>(std::make_shared<MediaService>(service),
                                                        U(kHome), U(kAda));
        record->setRecordType(PVDefaultServiceRecordType);
        ASSERT_TRUE(defaults()->setObjectWithCustomClass(FKValue(FKArray{FKValue(record)}),
                                                         kPrivateDatabaseKeyData));
    }
    // Counts over everything sent since the last MetrovaTestingReset, so a test that runs several
    // cases has to reset before each one.
    static size_t eventsNamed(const std::string& name) {
        size_t n = 0;
        for (const auto& e : MetrovaTestingSentEvents()) n += e.eventName == name;
        return n;
    }

    std::shared_ptr<FakeWorker> worker_ = std::make_shared<FakeWorker>();
    std::shared_ptr<FakeTokens> tokens_ = std::make_shared<FakeTokens>();
    std::shared_ptr<PVDManager> front_;
};

std::shared_ptr<const MediaService> service(const FKUUID& id) {
    return std::make_shared<MediaService>(id);
}

// Adding is a chain: fetch tokens, check the configuration, save through the worker. The rows
// break it at each link in turn, and an empty workerCalls means that the chain stopped before the
// save.
TEST_F(ServiceRequests, AddingFetchesTokensChecksTheConfigurationAndHoldsATransaction) {
    const PVSetupBundleList bundles{std::make_shared<PVSetupBundle>(U(kHome), U(kAda))};
    struct Row {
        const char* what;
        FKErrorPtr fetch, validate, save;
        std::vector<std::string> workerCalls;
        bool success;
        std::string wantDomain;
        // Zero doubles as the mark of a successful row; the loop then expects no error and looks
        // at the transaction instead.
        int64_t wantCode;
        bool wantUnderlying;
    } rows[] = {
        {"all well", nullptr, nullptr, nullptr, {"add 1"}, true, "", 0, false},
        {"tokens refused: the provider's error as it is",
         FKError::make("CRErrorDomain", 9, "x"),
         nullptr,
         nullptr,
         {},
         false,
         "CRErrorDomain",
         9,
         false},
        {"configuration refused",
         nullptr,
         FKError::make("PVAuthErrorDomain", 4, "bad"),
         nullptr,
         {},
         false,
         "PVAuthErrorDomain",
         4,
         false},
        {"the save failed: the cloud error translated",
         nullptr,
         nullptr,
         FKError::make("CRErrorDomain", 112, "lost"),
         {"add 1"},
         false,
         PVErrorDomain,
         112,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        worker_->calls.clear();
        // The fake still holds the transaction of the row before. The first row leaves one open
        // and the second expects none, so this reference has to go before the next request.
        worker_->transaction.reset();
        tokens_->fetchError = row.fetch;
        tokens_->validateError = row.validate;
        worker_->error = row.save;
        // The answer is read straight after the call, with no waiting, because the fakes answer
        // before they return. The optional tells an answer of false from no answer at all.
        std::optional<std::pair<bool, FKErrorPtr>> answer;
        front_->addMediaService(service(kTunes), bundles, [&](bool ok, FKErrorPtr e) {
            answer = {ok, e};
        });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first, row.success);
        EXPECT_EQ(worker_->journal(), row.workerCalls);
        // A failed add ends the transaction; a saved one leaves it to the record layer.
        auto open = TransactionTestingOpenNames();
        EXPECT_EQ(std::count(open.begin(), open.end(), kAddServiceTransactionIdentifier),
                  row.success ? 1 : 0);
        if (row.wantCode) {
            ASSERT_TRUE(answer->second);
            EXPECT_EQ(answer->second->domain(), row.wantDomain);
            EXPECT_EQ(answer->second->code(), row.wantCode);
            // Only the save error is translated: CRErrorDomain 112 comes back as PVErrorDomain 112
            // with the original underneath. The token error, CRErrorDomain 9, is in the same cloud
            // domain but passes through unchanged and has nothing underneath.
            EXPECT_EQ(bool(answer->second->underlyingError()), row.wantUnderlying);
        } else {
            EXPECT_FALSE(answer->second);
            ASSERT_TRUE(worker_->transaction);
            EXPECT_EQ(worker_->transaction->transactionID(), kAddServiceTransactionIdentifier);
        }
    }
    // Without a completion nothing happens at all.
    tokens_->fetches = 0;
    front_->addMediaService(service(kTunes), bundles, nullptr);
    EXPECT_EQ(tokens_->fetches, 0);
}

// The front compares the requested service with the one in the private cache, so each row prepares
// the cache first. The event also depends on the outcome: the last row asks for a real change, but
// the update fails and no event may follow.
TEST_F(ServiceRequests, TheDefaultServiceEventIsSentOnlyWhenTheDefaultChanges) {
    const char* event = "com.korvane.provisa.defaultServiceChanged";
    struct Row {
        const char* what;
        std::optional<FKUUID> cached;
        FKUUID requested;
        FKErrorPtr error;
        size_t events;
    } rows[] = {
        {"the same service again", kTunes, kTunes, nullptr, 0},
        {"another service", kTunes, kWaves, nullptr, 1},
        {"no default before", std::nullopt, kWaves, nullptr, 1},
        {"a failed update", kTunes, kWaves, FKError::make("CRErrorDomain", 3, "x"), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MetrovaTestingReset();
        if (row.cached)
            cacheDefaultService(*row.cached);
        else
            defaults()->removeObjectForDefault(kPrivateDatabaseKeyData);
        worker_->error = row.error;
        bool answered = false;
        front_->updateDefaultMediaService(service(row.requested), U(kHome), U(kAda),
                                          [&](bool, FKErrorPtr) { answered = true; });
        EXPECT_TRUE(answered);
        EXPECT_EQ(eventsNamed(event), row.events);
        if (row.events) {
            auto sent = MetrovaTestingSentEvents().back().payload;
            EXPECT_EQ(sent.at("newServiceID"), FKValue(row.requested.UUIDString()));
            // The old id is left out of the payload when nothing was cached, not sent as an empty
            // value.
            EXPECT_EQ(sent.count("oldServiceID"), row.cached ? 1u : 0u);
        }
    }
    // This is the journal line of the last row, the failed one. The update did reach the worker
    // with the new service and Ada's id; only the event was held back.
    EXPECT_EQ(worker_->journal().back(), "default " + kWaves.UUIDString() + " " + kAda);
}

// The caller gets its answer while the worker still keeps the completion of the record update.
// Both rounds expect a service in the answer, and the update is requested even when the token
// fetch failed, then without tokens.
TEST_F(ServiceRequests, RenewalIsAnsweredBeforeTheRecordUpdateFinishes) {
    worker_->holdRenewal = true;
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "token fetch failed" : "tokens fetched");
        tokens_->fetchError = fails ? FKError::make("PVAuthErrorDomain", 2, "no") : nullptr;
        std::shared_ptr<const MediaService> answered;
        FKErrorPtr error;
        front_->requestAuthRenewalForMediaService(
            service(kTunes), std::string(kAda), std::nullopt,
            [&](std::shared_ptr<const MediaService> s, FKErrorPtr e) {
                answered = s;
                error = e;
            });
        ASSERT_TRUE(answered);
        EXPECT_EQ(bool(error), fails);
        if (error) {
            EXPECT_EQ(error->domain(), "PVAuthErrorDomain") << "untranslated";
        }
        // The lock lasts to the end of the round, so the held completion must not call back into
        // this fake. It is cleared after use, so that the second round cannot pass on the
        // completion left by the first.
        std::lock_guard<std::mutex> lock(worker_->mu);
        EXPECT_TRUE(worker_->heldRenewal) << "the update is still running";
        EXPECT_EQ(worker_->calls.back(), fails ? "renewal bare user" : "renewal with tokens user");
        worker_->heldRenewal(true, nullptr);
        worker_->heldRenewal = nullptr;
    }
}

TEST_F(ServiceRequests, RequestsWithoutACompletionStillDoTheirWork) {
    front_->thirdPartyMusicAvailable(U(kHome), nullptr);
    front_->thirdPartyMusicAvailable(std::nullopt, nullptr);
    front_->getAvailableServices(U(kHome), U(kAda), nullptr);
    front_->removeMediaService(service(kTunes), U(kHome), U(kAda), nullptr);
    front_->getDefaultMediaServiceForAllUsers(nullptr);
    front_->setVersion(7, nullptr);
    // Six calls leave four entries. The third-party question without a home is not passed to the
    // worker, and setVersion writes to the defaults, which the next line checks.
    EXPECT_EQ(worker_->journal(),
              (std::vector<std::string>{"third party", "available", "remove", "all defaults 2"}));
    EXPECT_EQ(defaults()->objectForDefault(kMigratorVersionDefaultsKey), FKValue(7ull));
}

// ---- the migrator ----

TEST_F(ServiceRequests, TheMigratorChoosesThePrimaryUserFromTheAccountsHomeUsers) {
    PVDMigrator migrator;
    // The ids are random, so the order of their values means nothing. The owner wins wherever it
    // stands in the list; without it the first entry is taken, so {bob, ann} gives bob.
    const FKUUID ann = FKUUID::UUID(), bob = FKUUID::UUID(), owner = FKUUID::UUID();
    struct Row {
        const char* what;
        std::optional<std::vector<FKUUID>> users;
        std::optional<FKUUID> expected;
    } rows[] = {
        {"no list", std::nullopt, std::nullopt},
        {"no users", std::vector<FKUUID>{}, std::nullopt},
        {"one user", std::vector<FKUUID>{bob}, bob},
        {"several with the owner", std::vector<FKUUID>{ann, owner, bob}, owner},
        {"several without the owner", std::vector<FKUUID>{bob, ann}, bob},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(migrator.primaryUserWithHomeUsersForActiveAccount(row.users, owner),
                  row.expected);
    }
}

TEST_F(ServiceRequests, TheAccessorysAnswerDecidesTheStep) {
    auto speaker = manager_->currentAccessory();
    ASSERT_TRUE(speaker);
    PVDMigrator migrator;
    migrator.setDevice(speaker);

    // A null result means success. A user the home knows is sent with selection type 1; an unknown
    // one is not an error but is sent as no user with type 0.
    EXPECT_FALSE(migrator.setPrimaryUserIdentifier(U(kBob)));
    EXPECT_TRUE(DomvarTesting::journalContains("updatePreferredMediaUser " + std::string(kSpeaker) +
                                               " " + kBob + " 1"));
    EXPECT_FALSE(migrator.setPrimaryUserIdentifier(FKUUID::UUID())) << "unknown: automatic";
    EXPECT_TRUE(DomvarTesting::journalContains("updatePreferredMediaUser " + std::string(kSpeaker) +
                                               " none 0"));

    DomvarTesting::refuseCall("updatePreferredMediaUser", FKError::make("DVErrorDomain", 5, "no"));
    FKErrorPtr refused = migrator.setPrimaryUserIdentifier(U(kAda));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain(), PVDMigratorErrorDomain);
    EXPECT_EQ(refused->code(), 1);
    ASSERT_TRUE(refused->underlyingError());
    EXPECT_EQ(refused->underlyingError()->domain(), "DVErrorDomain");

    // An accessory that never answers: the bounded wait ends in error 1 over a time-out.
    DomvarTesting::reset();
    // From here the call gets no reply, so only the time-out can end the wait.
    DomvarTesting::ignoreCall("updatePreferredMediaUser");
    ManualClock clock;
    // The call blocks its thread until the wait ends, so it runs on another one while this thread
    // moves the clock.
    auto pending =
        std::async(std::launch::async, [&] { return migrator.setPrimaryUserIdentifier(U(kAda)); });
    // The clock moves in small steps because the other thread may not have begun its wait yet; one
    // big jump made before that could be lost. The short real wait in each step gives that thread
    // time to run, and 5000 steps bound the loop.
    for (int i = 0;
         i < 5000 && pending.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;
         ++i)
        clock.advance(1);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    FKErrorPtr timedOut = pending.get();
    ASSERT_TRUE(timedOut);
    // A refusal and a time-out share code 1 in the migrator's domain. They differ only in the
    // underlying error: DVErrorDomain in the first case, ETIMEDOUT here.
    EXPECT_EQ(timedOut->code(), 1);
    ASSERT_TRUE(timedOut->underlyingError());
    EXPECT_EQ(timedOut->underlyingError()->code(), ETIMEDOUT);

    PVDMigrator noDevice;
    EXPECT_FALSE(noDevice.setPrimaryUserIdentifier(U(kAda))) << "no accessory: no error";
}

TEST_F(ServiceRequests, TheVersionAdvancesWhateverTheMigrationFinds) {
    // The accessory is called only when no usable version is stored and the disposition is 0. A
    // stored 1 or 5 skips it, and so does disposition 1. The string "1" is not a number and counts
    // as no version.
    struct Row {
        const char* what;
        FKValue stored;
        uint32_t disposition;
        bool accessoryCalled;
    } rows[] = {
        {"current", FKValue(1ull), 0, false},
        {"erase install", FKValue(), 1, false},
        {"an unknown old version", FKValue(5ull), 0, false},
        {"no version", FKValue(), 0, true},
        {"a version of another kind counts as none", FKValue("1"), 0, true},
    };
    // The active account lists Bob alone, and a single user is taken as primary whoever owns the
    // home. That is why the expected call below names Bob with type 1.
    AQTestingWriteAccounts(std::string(R"({"accounts": [{"username": "a", "active": true,
        "homeUserIdentifiers": [")") +
                           kBob + "\"]}]}");
    // The migrator asks the process's home manager, which loads the homes on its own queue:
    // wait (bounded) until it knows this device.
    for (int i = 0; i < 10000 && !PVDHomeManager::sharedManager()->currentAccessory(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(PVDHomeManager::sharedManager()->currentAccessory());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the journal, so the call made for the fourth row cannot satisfy the fifth, which
        // expects one of its own.
        DomvarTesting::reset();
        SFTestingSetUserDataDisposition(row.disposition);
        defaults()->setObject(row.stored, kMigratorVersionDefaultsKey);
        PVDMigrator migrator;
        std::promise<FKErrorPtr> done;
        migrator.performMigrationIfNeeded([&](FKErrorPtr e) { done.set_value(e); });
        EXPECT_FALSE(done.get_future().get());
        // Holds for each row, including the stored 5 and the rows where no accessory was called:
        // the version moves on even if there was nothing to migrate.
        EXPECT_TRUE(migrator.isVersionCurrent());
        EXPECT_EQ(DomvarTesting::journalContains("updatePreferredMediaUser " +
                                                 std::string(kSpeaker) + " " + kBob + " 1"),
                  row.accessoryCalled);
    }
}

}  // namespace
