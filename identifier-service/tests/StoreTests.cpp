// The secret store and its sync engine against the cloud stand-in, on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "TallyidTestSupport.h"
#include "cache/CRRecord+SyncState.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CirrakTesting.h"
#include "front/LGIDCompositeSecretStore.h"
#include "relm/testing/SelfExecutable.h"
#include "store/LGIDCirrakStore.h"
#include "system/ClockTesting.h"
#include "system/TransactionTesting.h"

namespace {

// This is the default container of user schemes. The entitlements written in SetUp and the stores
// opened by the tests must both use it.
constexpr const char* kUserContainer = "com.korvane.zqm-ae.ledgra.identifiers";

class Store : public TallyidTest {
  protected:
    // The order matters: the account, device and entitlement files are written before a store is
    // opened, and the clock is in place first too, so the stores' timers run on it. The
    // entitlement is entered under the path of the test program itself, since that is the process
    // that asks for the container.
    void SetUp() override {
        TallyidTest::SetUp();
        root().write("etc/cirrak.conf", "account = alice\ndevice = hub\n");
        root().write("etc/relm/entitlements.json", R"({ ")" + selfExecutable() +
                                                       R"(": { "entitlements": {
                        "com.korvane.developer.skelra-container-identifiers": [")" +
                                                       kUserContainer + R"("] } } })");
        CRRegisterSecureCodingClasses();
        clock_ = std::make_unique<ManualClock>();
    }
    // Held operations are released and fault rules removed first, so that nothing stays blocked.
    // The stores are dropped while the clock still exists, because their remaining work needs it
    // to run out. The clock goes only after that.
    void TearDown() override {
        CirrakTesting::releaseHeldOperations();
        CirrakTesting::removeFaultRules();
        CirrakTesting::setJournalEnabled(false);
        stores_.clear();
        clock_->advance(120);  // let the stores' delayed work and timed holds run out
        clock_.reset();
        TallyidTest::TearDown();
    }

    // Each store is also kept in stores_, so it outlives the test's own pointer and is let go at a
    // fixed point in TearDown. With sync off it is a local store that needs no cloud account.
    std::shared_ptr<LGIDCirrakStore> store(const std::string& container = kUserContainer,
                                           bool sync = true) {
        FKErrorPtr error;
        auto s = LGIDCirrakStore::initWithContainerIdentifer(container, sync, &error);
        EXPECT_TRUE(s) << (error ? error->description() : "");
        stores_.push_back(s);
        return s;
    }

    // Advances the clock in small steps until the promise finishes (at most `seconds`).
    FKValue await(const LGPromisePtr& p, double seconds = 120, FKErrorPtr* error = nullptr) {
        // The promise is checked before each step, so one that has already finished costs no time.
        // The bound is inclusive: a limit of 1 second allows five steps, 1.25 seconds in all.
        for (double t = 0; t <= seconds && !p->isFinished(); t += 0.25) clock_->advance(0.25);
        EXPECT_TRUE(p->isFinished());
        return p->resultWithTimeout(0, error);
    }
    // Start-up gets at most 40 steps, 10 seconds of the manual clock. Nothing is asserted here, so
    // a test that depends on the store being ready has to check the status itself.
    void started(const std::shared_ptr<LGIDCirrakStore>& s) {
        for (int i = 0; i < 40 && s->localDB()->syncStatusCode() == "Starting"; ++i)
            clock_->advance(0.25);
    }

    static std::shared_ptr<const LGIDSecret> secretOf(const FKValue& v) {
        return v.asObject<LGIDSecret>();
    }
    // No container is named, so the scheme falls to the default container for users and with it to
    // the cloud store.
    static LGIDSchemePtr user(const std::string& ns, int64_t lifespan) {
        return LGIDScheme::initWithNamespace(
            ns, FKValue(FKDictionary{{"type", "user"}, {"lifespan", lifespan}}));
    }

    std::unique_ptr<ManualClock> clock_;
    std::vector<std::shared_ptr<LGIDCirrakStore>> stores_;
};

TEST_F(Store, AFirstRequestOnAFreshDeviceAnswersWhatItStored) {
    auto s = store();
    auto scheme = user("fresh", 3600);
    // Asked at once: before the engine has reported the cloud user.
    FKValue v = await(s->secretForScheme(scheme, {{"syncWaitTime", 10.0}}));
    auto secret = secretOf(v);
    ASSERT_TRUE(secret);
    EXPECT_TRUE(secret->isSynchronized());
    EXPECT_EQ(secret->syncStatusCode(), "Ready");
    EXPECT_LT(FKDate::date().timeIntervalSinceDate(secret->effectiveDate().value_or(FKDate())),
              3600);

    auto refID = LGIDCirrakStore::referenceRecordIDForScheme(*scheme, std::nullopt);
    auto cached = s->localDB()->recordWithID(refID, nullptr);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(lg_isSynchronized(*cached)) << "the record the answer came from is kept";
    // Only the first 36 characters are compared, the length of a stored value. They must be those
    // of the cached record and not of a value that was made and then replaced.
    EXPECT_EQ(secret->value().substr(0, 36), lg_secretValue(*cached).value_or(""));
    EXPECT_EQ(s->localDB()->userRecordIDName(), CirrakTesting::userRecordName("alice"));
}

TEST_F(Store, SavesWithinOneSecondGoInOneBatch) {
    auto s = store();
    started(s);
    ASSERT_EQ(s->localDB()->syncStatusCode(), "Ready");
    CirrakTesting::setJournalEnabled(true);
    // Start-up leaves entries of its own in the journal, so it is emptied once the store is ready.
    CirrakTesting::clearJournal();
    std::vector<CRRecordID> ids;
    for (const char* name : {"LG_IDAAAAAAAAAAAAAAAAAAAAAAAA_00", "LG_IDAAAAAAAAAAAAAAAAAAAAAAAA_01",
                             "LG_IDAAAAAAAAAAAAAAAAAAAAAAAA_02"}) {
        auto r = std::make_shared<CRRecord>(IDSecretRecordType,
                                            CRRecordID(name, LGIDCirrakStore::recordZoneID()));
        r->setObject("namespace", FKValue("batch"));
        lg_setSecretValue(*r, "v");
        // The engine is given only record IDs, so the records have to be in the local database
        // before a save is asked for.
        ASSERT_TRUE(s->localDB()->writeRecord(r, nullptr));
        ids.push_back(r->recordID());
    }
    // The three requests come at 0, 0.3 and 0.6 seconds, all within one second of the first. The
    // middle one asks for a higher quality of service, so the expected maximum is neither the
    // first nor the last value given.
    s->syncEngine()->saveRecordsWithIDs({ids[0]}, LGQualityOfServiceDefault);
    clock_->advance(0.3);
    s->syncEngine()->saveRecordsWithIDs({ids[1]}, LGQualityOfServiceUserInitiated);
    clock_->advance(0.3);
    s->syncEngine()->saveRecordsWithIDs({ids[2]}, LGQualityOfServiceDefault);
    clock_->advance(2);
    std::vector<cirrak::JournalEntry> modifies;
    for (const auto& e : CirrakTesting::journal())
        if (e.kind == "modifyRecords") modifies.push_back(e);
    ASSERT_EQ(modifies.size(), 1u);
    EXPECT_EQ(modifies[0].qos, LGQualityOfServiceUserInitiated) << "the highest asked";
    for (const auto& id : ids) {
        EXPECT_NE(modifies[0].records.find(id.recordName()), std::string::npos);
        auto r = s->localDB()->recordWithID(id, nullptr);
        EXPECT_TRUE(r && lg_isSynchronized(*r));
    }
    // A record leaves the pending list once the cloud has accepted it, so an empty list means that
    // the batch was complete.
    EXPECT_TRUE(s->localDB()->pendingRecordIDs().empty());
}

TEST_F(Store, TheKeepAliveTransactionEndsOneTimeoutAfterItsLastRenewal) {
    auto s = store();
    started(s);
    cirrak::FaultRule hold;
    hold.kind = "modifyRecords";
    hold.hold = true;
    CirrakTesting::addFaultRule(hold);
    auto r = std::make_shared<CRRecord>(
        IDSecretRecordType,
        CRRecordID("LG_IDAAAAAAAAAAAAAAAAAAAAAAAA", LGIDCirrakStore::recordZoneID()));
    r->setObject("namespace", FKValue("held"));
    ASSERT_TRUE(s->localDB()->writeRecord(r, nullptr));
    s->syncEngine()->saveRecordsWithIDs({r->recordID()}, LGQualityOfServiceDefault);
    clock_->advance(1.5);
    // The names are counted and not just looked up, so a second transaction opened by a renewal
    // would be noticed too.
    auto open = [] {
        auto names = TransactionTestingOpenNames();
        return std::count(names.begin(), names.end(), "com.korvane.Tallyid.SyncEngineQueue");
    };
    EXPECT_EQ(open(), 1) << "held while the record is on its way";
    // The checks fall at 1.5, 59.5 and 61.5 seconds after the save was asked for. The last renewal
    // lies within the first 1.5 seconds, so a limit of 60 seconds ends between the last two
    // checks.
    clock_->advance(58);
    EXPECT_EQ(open(), 1);
    clock_->advance(2);
    EXPECT_EQ(open(), 0) << "ended 60 seconds after the last renewal, the record still pending";
    // The held save is answered and given a second to be handled before the store is taken down.
    CirrakTesting::releaseHeldOperations();
    clock_->advance(1);
}

TEST_F(Store, AnotherDevicesCopyIsAdopted) {
    auto scheme = user("contested", 86400 * 7);
    // One fixed date serves both sides. It decides whether the other device's record carries the
    // same key as the one this store makes.
    const FKDate date = FKDate::date();
    auto refID = LGIDCirrakStore::referenceRecordIDForScheme(*scheme, std::nullopt);
    struct Case {
        const char* what;
        bool sameKey;
    };
    for (const Case& c : {Case{"same reference date", true}, Case{"another date", false}}) {
        SCOPED_TRACE(c.what);
        auto s = store();
        // The store finishes its start-up before the foreign record is put in the cloud, so the
        // start-up can't already have brought that record in.
        started(s);
        // The other device saved the reference record first.
        auto theirs = std::make_shared<CRRecord>(IDSecretRecordType, refID);
        theirs->setObject("namespace", FKValue("contested"));
        // The key is made from the reference date, so a date 99 seconds earlier gives a record
        // with the same ID but another key.
        theirs->setObject("secretKey", *LGIDCirrakStore::keyOfReferenceDate(
                                           c.sameKey ? date : date.dateByAddingTimeInterval(-99)));
        // The text is 36 characters long, like a real stored value, so the comparisons with the
        // first 36 characters cover it whole.
        theirs->encryptedValues().setObject("secretValue",
                                            FKValue("THEIRS-THEIRS-THEIRS-THEIRS-THEIRS-1"));
        ASSERT_EQ(
            CirrakTesting::saveRecord(kUserContainer, "alice", CRDatabaseScopePrivate, theirs),
            nullptr);

        FKValue v = await(s->secretForScheme(scheme, {{"date", date}, {"syncWaitTime", 10.0}}));
        auto secret = secretOf(v);
        ASSERT_TRUE(secret);
        // With equal keys the first answer must already be the other device's value. With
        // different keys the test leaves the first answer's value open and demands the adopted one
        // only from the next request.
        if (c.sameKey) {
            EXPECT_EQ(secret->value().substr(0, 36), "THEIRS-THEIRS-THEIRS-THEIRS-THEIRS-1");
        }
        FKValue again = await(s->secretForScheme(scheme, {{"date", date}, {"syncWaitTime", 10.0}}));
        ASSERT_TRUE(secretOf(again));
        EXPECT_EQ(secretOf(again)->value().substr(0, 36), "THEIRS-THEIRS-THEIRS-THEIRS-THEIRS-1")
            << "the next request gets the adopted record";
        auto cached = s->localDB()->recordWithID(refID, nullptr);
        ASSERT_TRUE(cached);
        EXPECT_TRUE(lg_isSynchronized(*cached));
        // The cache is emptied and the store let go, so the second case doesn't start with the
        // record adopted in the first.
        s->clearLocalData();
        stores_.clear();
    }
}

TEST_F(Store, UnusualSchemesAndEmptyLists) {
    auto s = store();
    // A negative lifespan: spans without dates, no crash, an answer.
    FKValue v = await(s->secretForScheme(user("negative", -60), {{"syncWaitTime", 0.0}}));
    ASSERT_TRUE(secretOf(v));
    // A scheme without spans answers with the bare stored value of 36 characters.
    EXPECT_EQ(secretOf(v)->value().size(), 36u);
    // Far and invalid dates and a huge wait are clamped: an answer or an error, no overflow.
    for (double far : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN()}) {
        auto p =
            s->secretForScheme(user("far", 3600), {{"syncWaitTime", 0.0}, {"date", FKDate(far)}});
        // Only the finish within the time is required. The value is not looked at, because an
        // error is a valid outcome for such dates.
        await(p, 5);
    }
    // This request is not awaited, since it may wait as long as it was told to. The three seconds
    // only give the clamped timer a chance to be set up and run.
    auto huge = s->secretForScheme(user("huge-wait", 0), {{"syncWaitTime", 1e300}});
    clock_->advance(3);
    (void)huge;
    // An empty list is a finished job and not an error: both calls answer true without a scheme to
    // work on.
    EXPECT_EQ(await(s->resetSchemes({}, {}), 1), FKValue(true));
    EXPECT_EQ(await(s->maintainSchemes({}, {}), 5), FKValue(true));

    LGIDCompositeSecretStore composite;
    EXPECT_EQ(await(composite.resetSchemes({}, {}), 1), FKValue(true));
    auto local = LGIDScheme::initWithNamespace("c", LGIDTypeClient);
    // The key joins the kind of store and the container, so a local and a cloud store never share
    // an entry, even for equal container names.
    EXPECT_EQ(LGIDCompositeSecretStore::storeKeyForScheme(*local), "Local-com.korvane.Tallyid");
    EXPECT_EQ(LGIDCompositeSecretStore::storeKeyForScheme(*user("u", 0)),
              "Cloud-com.korvane.zqm-ae.ledgra.identifiers");
    FKErrorPtr error;
    // A client scheme lives in a local store and has nothing to sync. The answer is false, but
    // without an error, so callers must not take false for a failure.
    EXPECT_EQ(await(composite.syncForSchemes({local}, {}), 5, &error), FKValue(false));
    EXPECT_FALSE(error);
    // The two schemes differ in namespace and lifespan but not in kind or container, so the very
    // same store object has to come back.
    EXPECT_EQ(composite.secretStoreForScheme(*user("u", 0), nullptr),
              composite.secretStoreForScheme(*user("v", 60), nullptr))
        << "one store per container and kind";
}

TEST_F(Store, AnIdleStoreAnswersOnTheCallingThreadAndABusyOneInTurn) {
    auto s = store("com.example.client", false);
    auto scheme = LGIDScheme::initWithNamespace("in-place", LGIDTypeClient);
    auto first = s->secretForScheme(scheme, {});
    // The clock has not been moved and no wait was made, so the promise can be finished here only
    // if the request ran inside the call.
    EXPECT_TRUE(first->isFinished()) << "nothing to wait for: no hand-off to another thread";
    ASSERT_TRUE(secretOf(first->resultWithTimeout(0, nullptr)));

    // Work already on the access queue runs first; the request follows it.
    auto gate = dispatch_semaphore_create(0);
    // The block holds the access queue until the semaphore is signalled, which makes the queue
    // busy for exactly as long as the test wants.
    dispatch_async(s->accessQueue(),
                   [gate] { dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER); });
    auto second = s->secretForScheme(scheme, {});
    // The callback shares ownership of the promise, so it can still set it if the test has
    // returned early after a failed assertion.
    auto answered = std::make_shared<std::promise<void>>();
    second->addFinishBlock(
        [answered](const FKValue&, const FKErrorPtr&) { answered->set_value(); });
    EXPECT_FALSE(second->isFinished());
    dispatch_semaphore_signal(gate);
    // This waits in real time, since the queue's own thread does the work and no timer of the
    // manual clock is involved.
    ASSERT_EQ(answered->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The second request must find the secret stored by the first and not make a new one.
    EXPECT_EQ(secretOf(second->resultWithTimeout(0, nullptr))->value(),
              secretOf(first->resultWithTimeout(0, nullptr))->value());
}

// What a request's answer sets off (its reply, in the service) runs beside the access queue: a
// reply that takes long holds up no other request, and answers never run on the queue itself.
TEST_F(Store, AnAnswerThatTakesLongHoldsUpNoOtherRequest) {
    auto s = store("com.example.client", false);
    auto scheme = LGIDScheme::initWithNamespace("beside", LGIDTypeClient);
    auto queue = s->accessQueue();
    auto within = [](const auto& future) {
        return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "requests queued behind other work" : "an idle queue");
        auto gate = dispatch_semaphore_create(0);
        if (busy)
            dispatch_async(queue, [gate] { dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER); });
        // The release is a shared future because the callback keeps its own copy while the test
        // holds the other end.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<bool> firstAnswer;  // whether it ran on the access queue
        std::shared_future<bool> firstAnswered = firstAnswer.get_future().share();
        // The first answer waits until the second request has been answered (or 20 s).
        std::thread first([&] {
            s->secretForScheme(scheme, {})
                ->addFinishBlock(
                    [&firstAnswer, released, queue](const FKValue&, const FKErrorPtr&) {
                        firstAnswer.set_value(dispatch_queue_is_current(queue));
                        released.wait_for(std::chrono::seconds(20));
                    });
        });
        if (busy)
            first.join();  // its request waits behind the gate
        else
            ASSERT_TRUE(within(firstAnswered));  // its answer is running, on its own thread
        auto second = s->secretForScheme(scheme, {});
        std::promise<void> secondAnswer;
        second->addFinishBlock(
            [&](const FKValue&, const FKErrorPtr&) { secondAnswer.set_value(); });
        // The gate opens only when both requests are queued and the second one's callback is
        // attached, so the slow answer really comes first.
        if (busy) dispatch_semaphore_signal(gate);
        // The result is taken before the release, while the first answer is still blocked.
        // Measured afterwards, it would say nothing about whether the second request had to wait.
        const bool answeredMeanwhile = within(secondAnswer.get_future());
        release.set_value();
        // On the idle path the thread is still inside the first answer, so it can be joined only
        // after the release. On the busy path it has been joined already.
        if (first.joinable()) first.join();
        EXPECT_TRUE(answeredMeanwhile) << "the second request waited for the first one's answer";
        ASSERT_TRUE(within(firstAnswered));
        EXPECT_FALSE(firstAnswered.get()) << "an answer ran on the access queue";
        dispatch_sync(queue, [] {});  // the queue is done before the next round
    }
}

// Requests of many threads at once for one scheme all get the one secret the first one made.
TEST_F(Store, ConcurrentRequestsAnswerTheSameSecret) {
    auto s = store("com.example.client", false);
    auto scheme = LGIDScheme::initWithNamespace("together", LGIDTypeClient);
    constexpr int kThreads = 8, kEach = 25;
    std::mutex mutex;
    std::set<std::string> values;
    int answered = 0;
    std::condition_variable done;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                s->secretForScheme(scheme, {})
                    ->addFinishBlock([&](const FKValue& v, const FKErrorPtr&) {
                        auto secret = secretOf(v);
                        std::lock_guard<std::mutex> lock(mutex);
                        // A request without a secret adds a text of its own, so a single failure
                        // makes the set larger than one and fails the check below.
                        values.insert(secret ? secret->value() : std::string("(none)"));
                        ++answered;
                        done.notify_all();
                    });
        });
    for (auto& t : threads) t.join();
    std::unique_lock<std::mutex> lock(mutex);
    // Joined threads have only made their requests, and some answers may still be queued. The wait
    // therefore counts answers, 8 * 25 = 200, and not threads.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30),
                              [&] { return answered == kThreads * kEach; }));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.begin()->size(), 36u);
    lock.unlock();
    auto refID = LGIDCirrakStore::referenceRecordIDForScheme(*scheme, std::nullopt);
    auto cached = s->localDB()->recordWithID(refID, nullptr);
    ASSERT_TRUE(cached);
    // Agreement among the answers is not enough: the value handed out must also be the one in the
    // database, or later requests would get another.
    EXPECT_EQ(lg_secretValue(*cached).value_or(""), *values.begin());
}

TEST_F(Store, RecordNamesAndKeys) {
    auto c = LGIDScheme::initWithNamespace("abc", LGIDTypeClient);
    // The name is the prefix followed by the base-62 SHA-1 of the namespace "abc". The 31 passed
    // in leaves no trace in it.
    EXPECT_EQ(LGIDCirrakStore::referenceRecordIDForScheme(*c, 31).recordName(),
              "LG_IDA9kjWZB65Y2bCEc5wWB9eJCY")
        << "the account number only separates user schemes";
    auto u = LGIDScheme::initWithNamespace("abc", LGIDTypeUser);
    // For a user scheme the account number is added in hex before hashing: 31 is 1f, so the hashed
    // text is "abc_1f".
    auto ref = LGIDCirrakStore::referenceRecordIDForScheme(*u, 31);
    EXPECT_EQ(ref.recordName(), "LG_IKO4YB1fNZARAhBUnPIbTK1GPy");
    auto daily = LGIDScheme::initWithNamespace("abc", FKValue(FKDictionary{{"rotation", "daily"}}));
    // The suffix is the serial reduced to the scheme's pool, in two hex digits. A daily scheme has
    // 32 slots, so 26 stays 26, which is 1a.
    EXPECT_EQ(LGIDCirrakStore::spanRecordIDForScheme(*daily, ref, 26).recordName(),
              "LG_IKO4YB1fNZARAhBUnPIbTK1GPy_1a");
    auto weekly =
        LGIDScheme::initWithNamespace("abc", FKValue(FKDictionary{{"lifespan", 7 * 86400}}));
    // A seven-day scheme has 4 slots and 26 mod 4 is 2, so the name ends in 02. Every fourth span
    // uses the same record again.
    EXPECT_EQ(LGIDCirrakStore::spanRecordIDForScheme(*weekly, ref, 26).recordName(),
              "LG_IKO4YB1fNZARAhBUnPIbTK1GPy_02");
    // The key is made from the serial alone, with no scheme to reduce it by. Since slots are
    // reused, it is the key that tells which span a record holds.
    EXPECT_EQ(LGIDCirrakStore::spanRecordKeyWithReferenceRecord(26), "1a");
    EXPECT_EQ(
        LGIDCirrakStore::keyOfReferenceDate(FKDate::dateWithTimeIntervalSince1970(1704067200)),
        "1704067200");
    // A date too far for 64-bit seconds gives the largest signed value instead of an overflowed
    // one.
    EXPECT_EQ(LGIDCirrakStore::keyOfReferenceDate(FKDate(1e300)), "9223372036854775807");
    for (const char* good : {"LG_IKO4YB1fNZARAhBUnPIbTK1GPy", "LG_IKO4YB1fNZARAhBUnPIbTK1GPy_1f"})
        EXPECT_TRUE(LGIDCirrakStore::isStoreRecordName(good)) << good;
    // A valid name is the prefix, 24 base-62 characters and, if there is a suffix, an underscore
    // with lower-case hex digits. The second name is one character short, the third has a capital
    // in its suffix, and the fifth has an underscore with nothing after it.
    for (const char* bad : {"LG_ID../../../../etc/passwd", "LG_IKO4YB1fNZARAhBUnPIbTK1GP",
                            "LG_IKO4YB1fNZARAhBUnPIbTK1GPy_1F", "LG_IKO4YB1fNZARAhBUnPIbTK1GPy/x",
                            "LG_IKO4YB1fNZARAhBUnPIbTK1GPy_", "other"})
        EXPECT_FALSE(LGIDCirrakStore::isStoreRecordName(bad)) << bad;
}

TEST_F(Store, ForeignNamesFetchedFromTheCloudAreNeverCached) {
    auto s = store();
    started(s);
    auto scheme = user("synced", 0);
    // A first request makes the scheme known to the store, so the foreign record below belongs to
    // a namespace in use and only its name speaks against it.
    await(s->secretForScheme(scheme, {{"syncWaitTime", 10.0}}));
    auto foreign = std::make_shared<CRRecord>(
        IDSecretRecordType, CRRecordID("LG_ID../../../escape", LGIDCirrakStore::recordZoneID()));
    foreign->setObject("namespace", FKValue("synced"));
    // The store handles fetched records on its access queue, so the test calls the method there
    // too, and waits for it to return.
    dispatch_sync(s->accessQueue(), [&] { s->recordWasFetched(foreign); });
    clock_->advance(3);
    std::set<std::string> names;
    // Names in the cache become file names, so this one would climb out of its directory. The
    // search covers the whole test root by file name, wherever the path would have led, and the
    // last check looks beside the database in case it lies outside that tree.
    for (const auto& e : std::filesystem::recursive_directory_iterator(rootPath()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names.count("escape.cloud"), 0u);
    EXPECT_FALSE(std::filesystem::exists(s->localDB()->pathURL() + "/../../escape.cloud"));
}

}  // namespace
