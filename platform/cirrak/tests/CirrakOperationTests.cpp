// The framework as programs call it: operations, callbacks and their queues, convenience calls,
// account facts and notifications, fault rules with delays and holds, and the journal.
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "CirrakTestSupport.h"
#include "cirrak/CRContainer.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/operations/CRFetchRecordZonesOperation.h"
#include "cirrak/operations/CRFetchRecordsOperation.h"
#include "cirrak/operations/CRModifyRecordZonesOperation.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"
#include "fundra/FKNotificationCenter.h"
#include "system/ClockTesting.h"

namespace {

using Result = std::pair<CRRecordPtr, FKErrorPtr>;

// Runs operations against the test server of the base fixture through one container and its
// private database, opened afresh for each test. Answers arrive on other threads, so a test hands
// them over through an awaited value or an atomic, and guards larger shared state with a mutex. An
// awaited value yields an optional: the first check shows that an answer came at all, the second
// looks at its content. Tests about time or held calls put a manual clock in place after their
// zones exist, then step it by hand. Observers capture locals by reference and are removed before
// the test ends.
class CirrakOperations : public CirrakFixture {
  protected:
    // The base fixture sets up first, and the container is looked up after that. TearDown goes the
    // other way, dropping the database and container before the base fixture cleans up.
    void SetUp() override {
        CirrakFixture::SetUp();
        container_ = CRContainer::containerWithIdentifier(kContainer);
        db_ = container_->privateCloudDatabase();
    }
    void TearDown() override {
        db_.reset();
        container_.reset();
        CirrakFixture::TearDown();
    }
    // Saves a zone through the public call and waits for the answer, so the zone exists in the
    // cloud once this returns. A failed assertion here marks the test as failed but leaves just
    // this helper; the calling test runs on.
    void makeZone(const std::string& name) {
        FKAwaitedValue<FKErrorPtr> w;
        db_->saveRecordZone(CRRecordZone::initWithZoneName(name),
                            [&](CRRecordZonePtr, FKErrorPtr e) { w.set(e); });
        auto e = w.get();
        ASSERT_TRUE(e);
        ASSERT_EQ(*e, nullptr);
    }
    CRContainerPtr container_;
    CRDatabasePtr db_;
};

// Names a zone of the signed-in user. Fetched zones carry the same owner name, so the result can
// be used directly as a key into fetched maps and partial errors.
CRRecordZoneID zone(const std::string& name) {
    return CRRecordZoneID(name, CRCurrentUserDefaultName);
}

}  // namespace

TEST_F(CirrakOperations, CallbacksRunLaterInOrderOnAnotherThread) {
    makeZone("Z");
    auto a = std::make_shared<CRRecord>("T", CRRecordID("a", zone("Z")));
    // The zone of this record is not created, which makes it the one item that fails.
    auto b = std::make_shared<CRRecord>("T", CRRecordID("b", zone("Missing")));
    auto op = std::make_shared<CRModifyRecordsOperation>(std::vector<CRRecordPtr>{a, b},
                                                         std::vector<CRRecordID>{});
    // Without this the save would be all or nothing. Turned off, "a" is stored although "b" fails,
    // which gives one saved record and a partial failure.
    op->setAtomic(false);
    std::vector<std::string> events;
    std::thread::id callbackThread;
    std::mutex mutex;
    op->setPerRecordCompletionBlock([&](CRRecordPtr r, FKErrorPtr e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(r->recordID().recordName() +
                         (e ? ":" + std::to_string(e->code()) : ":ok"));
    });
    FKAwaitedValue<FKErrorPtr> done;
    // The event is noted under the lock, and the lock is released before the value is set. Setting
    // comes last because it wakes the test, which then reads the events and may leave the scope
    // that owns these locals.
    op->setModifyRecordsCompletionBlock(
        [&](const std::vector<CRRecordPtr>& saved, const std::vector<CRRecordID>&, FKErrorPtr e) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back("done:" + std::to_string(saved.size()));
                callbackThread = std::this_thread::get_id();
            }
            done.set(e);
        });
    db_->addOperation(op);
    auto e = done.get();
    ASSERT_TRUE(e);
    EXPECT_TRUE(CRErrorIsCode(*e, CRErrorPartialFailure));
    // The partial failure is keyed by record ID, so the error of "b" can be looked up on its own.
    // Its code is the 26 seen in the event text.
    EXPECT_TRUE(
        CRErrorIsCode(CRPartialErrorsOf(*e)->errorForItem(b->recordID()), CRErrorZoneNotFound));
    std::lock_guard<std::mutex> lock(mutex);
    // Item callbacks come in the order the records were passed, and the completion block comes
    // after them. "done:1" counts "a" alone.
    EXPECT_EQ(events, (std::vector<std::string>{"a:ok", "b:26", "done:1"}));
    EXPECT_NE(callbackThread, std::this_thread::get_id());
}

// The outer callback waits for an inner fetch that was started from within it. If both callbacks
// had to share one thread, the inner one could not run while the outer one waits, so the wait
// would end without a value and the outer result would be false. Neither record exists, which does
// not matter: an error is an answer too.
TEST_F(CirrakOperations, ABlockingCallbackStopsNoOtherOperation) {
    makeZone("Z");
    FKAwaitedValue<bool> inner, outer;
    db_->fetchRecordWithID(CRRecordID("none", zone("Z")), [&](CRRecordPtr, FKErrorPtr) {
        // Waits inside the callback for another operation, as the record layer does.
        db_->fetchRecordWithID(CRRecordID("none2", zone("Z")),
                               [&](CRRecordPtr, FKErrorPtr) { inner.set(true); });
        outer.set(inner.get().has_value());
    });
    auto r = outer.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

// Operations added one right after another's callbacks (so that the worker which ran the last
// one is still there to take the next): each keeps its callbacks in order, off the caller's
// thread, and one whose callback blocks until a later operation finished holds up no other.
TEST_F(CirrakOperations, BackToBackOperationsKeepTheirCallbacksApart) {
    makeZone("Z");
    // Taken on the test's own thread, for comparison with the threads that run the callbacks.
    const auto caller = std::this_thread::get_id();
    for (int round = 0; round < 20; ++round) {
        std::string name = "r" + std::to_string(round);
        // Both records have the same name and differ by zone alone. "Z" exists and "No" does not,
        // so each round gives one success and one error, and the events are told apart by zone
        // name.
        auto op = std::make_shared<CRModifyRecordsOperation>(
            std::vector<CRRecordPtr>{std::make_shared<CRRecord>("T", CRRecordID(name, zone("Z"))),
                                     std::make_shared<CRRecord>("T", CRRecordID(name, zone("No")))},
            std::vector<CRRecordID>{});
        op->setAtomic(false);
        std::mutex mutex;
        std::vector<std::string> events;
        // Gathered with "or" over all callbacks of the round, so a single one on the caller's
        // thread is enough to fail the check.
        bool onCaller = false;
        op->setPerRecordCompletionBlock([&](CRRecordPtr r, FKErrorPtr e) {
            std::lock_guard<std::mutex> lock(mutex);
            onCaller |= std::this_thread::get_id() == caller;
            events.push_back(r->recordID().zoneID().zoneName() + (e ? ":error" : ":ok"));
        });
        FKAwaitedValue<bool> saved;
        op->setModifyRecordsCompletionBlock([&](auto&, auto&, FKErrorPtr) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                onCaller |= std::this_thread::get_id() == caller;
                events.push_back("done");
            }
            saved.set(true);
        });
        db_->addOperation(op);
        ASSERT_TRUE(saved.get());
        {
            // The completion block may be on another thread than this one, so the events are read
            // under the same mutex that guarded the writes.
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(events, (std::vector<std::string>{"Z:ok", "No:error", "done"}));
            EXPECT_FALSE(onCaller);
        }

        // Blocks in its callback until the operation added after it has answered.
        FKAwaitedValue<bool> later, blocked;
        db_->fetchRecordWithID(CRRecordID(name, zone("Z")), [&](CRRecordPtr, FKErrorPtr) {
            blocked.set(later.get().has_value());
        });
        // This fetch is added second but must answer first, since the callback of the one before
        // it is waiting for this value.
        db_->fetchRecordWithID(CRRecordID(name, zone("Z")),
                               [&](CRRecordPtr r, FKErrorPtr) { later.set(r != nullptr); });
        // True means that the later answer arrived while the earlier callback was still blocked.
        // If the two had been run strictly one after the other, the inner wait would have ended
        // empty and this would be false.
        auto b = blocked.get();
        ASSERT_TRUE(b);
        ASSERT_TRUE(*b) << "round " << round;
    }
}

// The single-item calls unwrap the result. Where an operation on many items reports a partial
// failure with the cause inside, these hand over the cause itself, so the code can be compared
// directly.
TEST_F(CirrakOperations, ConvenienceCallsAnswerTheItemError) {
    makeZone("Z");
    FKAwaitedValue<Result> fetched;
    db_->fetchRecordWithID(CRRecordID("missing", zone("Z")), [&](CRRecordPtr r, FKErrorPtr e) {
        fetched.set({r, e});
    });
    auto f = fetched.get();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->first, nullptr);
    EXPECT_TRUE(CRErrorIsCode(f->second, CRErrorUnknownItem));

    auto record = std::make_shared<CRRecord>("T", CRRecordID("r", zone("Z")));
    record->encryptedValues().setObject("k", FKValue("v"));
    FKAwaitedValue<Result> saved;
    db_->saveRecord(record, [&](CRRecordPtr r, FKErrorPtr e) { saved.set({r, e}); });
    auto s = saved.get();
    ASSERT_TRUE(s);
    ASSERT_NE(s->first, nullptr);
    // Saving a newly made record of the same ID again replaces it.
    auto again = std::make_shared<CRRecord>("T", CRRecordID("r", zone("Z")));
    again->encryptedValues().setObject("k", FKValue("w"));
    FKAwaitedValue<Result> replaced;
    db_->saveRecord(again, [&](CRRecordPtr r, FKErrorPtr e) { replaced.set({r, e}); });
    auto rep = replaced.get();
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->second, nullptr);
    FKAwaitedValue<Result> back;
    db_->fetchRecordWithID(record->recordID(), [&](CRRecordPtr r, FKErrorPtr e) {
        back.set({r, e});
    });
    auto b = back.get();
    ASSERT_TRUE(b && b->first);
    EXPECT_EQ(b->first->encryptedValues().objectForKey("k"), FKValue("w"));

    FKAwaitedValue<FKErrorPtr> zoneFetch;
    // The zone call unwraps in the same way: the error is zone-not-found itself, not a partial
    // failure around it.
    db_->fetchRecordZoneWithID(zone("Nope"),
                               [&](CRRecordZonePtr, FKErrorPtr e) { zoneFetch.set(e); });
    auto z = zoneFetch.get();
    ASSERT_TRUE(z);
    EXPECT_TRUE(CRErrorIsCode(*z, CRErrorZoneNotFound));
}

TEST_F(CirrakOperations, SignedOutDevice) {
    // The account is removed from the configuration after the container was opened, so the same
    // container and database objects must notice the change by themselves.
    configure("", "hub");
    FKAwaitedValue<CRAccountInfoPtr> info;
    container_->accountInfoWithCompletionHandler(
        [&](CRAccountInfoPtr i, FKErrorPtr) { info.set(i); });
    auto i = info.get();
    ASSERT_TRUE(i && *i);
    // Asking for account facts is not an error when signed out: an info object still comes, with
    // the no-account status. Calls that need a user, such as the two below, fail with
    // not-authenticated instead.
    EXPECT_EQ((*i)->accountStatus(), CRAccountStatusNoAccount);
    FKAwaitedValue<FKErrorPtr> user;
    container_->fetchUserRecordIDWithCompletionHandler(
        [&](std::shared_ptr<CRRecordID>, FKErrorPtr e) { user.set(e); });
    auto u = user.get();
    ASSERT_TRUE(u);
    EXPECT_TRUE(CRErrorIsCode(*u, CRErrorNotAuthenticated));
    FKAwaitedValue<FKErrorPtr> fetch;
    db_->fetchRecordWithID(CRRecordID("r"), [&](CRRecordPtr, FKErrorPtr e) { fetch.set(e); });
    auto f = fetch.get();
    ASSERT_TRUE(f);
    EXPECT_TRUE(CRErrorIsCode(*f, CRErrorNotAuthenticated));
}

TEST_F(CirrakOperations, AccountFactsAndTheirChangeNotification) {
    std::atomic<int> posted{0};
    auto center = FKNotificationCenter::defaultCenter();
    auto observer = center->addObserverForName(CRAccountChangedNotification,
                                               [&](const FKNotification&) { ++posted; });
    // A first check takes in the present state, and the counter is cleared after it, so
    // notifications about the starting state are not counted.
    CirrakTesting::checkAccountNow();
    posted = 0;
    ASSERT_TRUE(CirrakTesting::setDeviceToDeviceEncryption("alice", false));
    CirrakTesting::checkAccountNow();
    // The count is read straight after the check, so the notification must have been posted by the
    // time the check returns.
    EXPECT_EQ(posted.load(), 1);
    FKAwaitedValue<CRAccountInfoPtr> info;
    container_->accountInfoWithCompletionHandler(
        [&](CRAccountInfoPtr i, FKErrorPtr) { info.set(i); });
    auto i = info.get();
    ASSERT_TRUE(i && *i);
    EXPECT_EQ((*i)->accountStatus(), CRAccountStatusAvailable);
    EXPECT_FALSE((*i)->supportsDeviceToDeviceEncryption());
    EXPECT_TRUE((*i)->hasValidCredentials());
    // Another account on the device is a change too; the same facts again are not.
    configure("bob", "hub");
    CirrakTesting::checkAccountNow();
    CirrakTesting::checkAccountNow();
    // The running total goes from 1 to 2 for the new account and stays at 2, since the second
    // check finds nothing new.
    EXPECT_EQ(posted.load(), 2);
    center->removeObserver(observer);
}

// A call makes sure once of the device's account; an account change makes the next call look
// again, so an account that went from the cloud file is made again, lasting, by the next call
// even when that call only reads.
TEST_F(CirrakOperations, AnAccountChangeMakesTheNextCallMakeSureOfTheAccount) {
    makeZone("Z");
    CirrakTesting::checkAccountNow();
    auto readOnce = [&] {
        FKAwaitedValue<bool> w;
        db_->fetchRecordWithID(CRRecordID("r", zone("Z")),
                               [&](CRRecordPtr, FKErrorPtr) { w.set(true); });
        ASSERT_TRUE(w.get());
    };
    // Deletes the account row through a separate database connection, behind the back of the
    // running server. The busy timeout lets it wait up to 10000 milliseconds for a lock held by
    // the server rather than fail at once.
    auto removeAccount = [&] {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(server_->path().c_str(), &raw), SQLITE_OK);
        sqlite3_busy_timeout(raw, 10000);
        EXPECT_EQ(
            sqlite3_exec(raw, "DELETE FROM accounts WHERE name='alice'", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(raw);
    };
    // The space after the name keeps a longer name that starts the same way from matching.
    auto accountStored = [&] {
        return CirrakTesting::dump().find("account alice ") != std::string::npos;
    };
    // This read makes sure of the account and leaves it stored. The deletion below therefore
    // happens after that was done, which is the case under test.
    readOnce();
    ASSERT_TRUE(accountStored());
    removeAccount();
    ASSERT_FALSE(accountStored());
    std::atomic<int> posted{0};
    auto center = FKNotificationCenter::defaultCenter();
    auto observer = center->addObserverForName(CRAccountChangedNotification,
                                               [&](const FKNotification&) { ++posted; });
    CirrakTesting::checkAccountNow();
    // The missing row counts as an account change. That is what makes the read below look again
    // instead of relying on the earlier result.
    EXPECT_EQ(posted.load(), 1);
    readOnce();
    EXPECT_TRUE(accountStored());
    center->removeObserver(observer);
}

TEST_F(CirrakOperations, FaultDelaysRunOnThePlatformClock) {
    // Made before the rule and the manual clock are in place, so this call runs to its end on
    // ordinary time.
    makeZone("Z");
    cirrak::FaultRule rule;
    rule.kind = "fetchRecords";
    rule.delay = 90;
    CirrakTesting::addFaultRule(rule);
    ManualClock clock;
    std::atomic<bool> done{false};
    db_->fetchRecordWithID(CRRecordID("r", zone("Z")),
                           [&](CRRecordPtr, FKErrorPtr) { done = true; });
    // Lets the call get as far as its delay before time is moved, so that the 90 seconds are
    // counted from the clock's starting point.
    clock.settle();
    EXPECT_FALSE(done.load());
    // Tests both sides of the limit: after 89 the callback is still outstanding, and one more step
    // makes 90 and lets it run.
    clock.advance(89);
    EXPECT_FALSE(done.load());
    clock.advance(1);
    EXPECT_TRUE(done.load());
}

// A held call has no time limit of its own here: it is counted as held and stays unanswered until
// it is released. The clock is settled before each look, so the call has first reached the hold
// and later its callback.
TEST_F(CirrakOperations, HeldCallsWaitForRelease) {
    cirrak::FaultRule rule;
    rule.kind = "fetchRecordZones";
    rule.hold = true;
    CirrakTesting::addFaultRule(rule);
    ManualClock clock;
    std::atomic<bool> done{false};
    db_->fetchAllRecordZones([&](std::vector<CRRecordZonePtr>, FKErrorPtr) { done = true; });
    clock.settle();
    EXPECT_EQ(CirrakTesting::heldOperationCount(), 1u);
    EXPECT_FALSE(done.load());
    CirrakTesting::releaseHeldOperations();
    clock.settle();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(CirrakTesting::heldOperationCount(), 0u);
}

TEST_F(CirrakOperations, InjectedPartialFailureKeepsTheOtherZones) {
    makeZone("Good");
    makeZone("Lost");
    cirrak::FaultRule rule;
    // The rule is narrowed to one zone. The outer code makes the answer a partial failure, and the
    // item code is the error placed inside it for "Lost".
    rule.kind = "fetchRecordZones";
    rule.zone = "Lost";
    rule.code = CRErrorPartialFailure;
    rule.itemCode = CRErrorMissingDugrelIdentity;
    CirrakTesting::addFaultRule(rule);
    FKAwaitedValue<std::pair<std::map<CRRecordZoneID, CRRecordZonePtr>, FKErrorPtr>> w;
    auto op = CRFetchRecordZonesOperation::fetchAllRecordZonesOperation();
    // Zones and error arrive together. A caller must not drop the map because an error is present:
    // "Good" is still in it, while "Lost" is left out.
    op->setFetchRecordZonesCompletionBlock(
        [&](const std::map<CRRecordZoneID, CRRecordZonePtr>& zones, FKErrorPtr e) {
            w.set({zones, e});
        });
    db_->addOperation(op);
    auto r = w.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(CRErrorIsCode(r->second, CRErrorPartialFailure));
    EXPECT_TRUE(CRErrorHasErrorCode(r->second, CRErrorMissingDugrelIdentity));
    EXPECT_TRUE(r->first.count(zone("Good")));
    EXPECT_FALSE(r->first.count(zone("Lost")));
}

TEST_F(CirrakOperations, TheJournalRecordsEveryCall) {
    // Switched on before the zone is made, so the helper's call becomes entry 0 and the record
    // save entry 1.
    CirrakTesting::setJournalEnabled(true);
    makeZone("Z");
    auto record = std::make_shared<CRRecord>("T", CRRecordID("r", zone("Z")));
    auto op = std::make_shared<CRModifyRecordsOperation>(std::vector<CRRecordPtr>{record},
                                                         std::vector<CRRecordID>{});
    op->setQualityOfService(25);
    op->setSavePolicy(CRRecordSaveIfServerRecordUnchanged);
    op->setMarkAsParticipantNeedsNewInvitationToken(true);
    auto configuration = std::make_shared<CROperationConfiguration>();
    configuration->setApplicationBundleIdentifierOverrideForNetworkAttribution("com.example.app");
    op->setConfiguration(configuration);
    FKAwaitedValue<bool> w;
    op->setModifyRecordsCompletionBlock([&](auto&, auto&, FKErrorPtr) { w.set(true); });
    db_->addOperation(op);
    ASSERT_TRUE(w.get());
    auto journal = CirrakTesting::journal();
    // An assertion rather than an expectation, because the entries are read by index below.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].kind, "modifyRecordZones");
    const auto& e = journal[1];
    EXPECT_EQ(e.kind, "modifyRecords");
    EXPECT_EQ(e.device, "hub");
    EXPECT_EQ(e.scope, CRDatabaseScopePrivate);
    EXPECT_EQ(e.zones, "Z");
    EXPECT_EQ(e.records, "Z/r");
    EXPECT_EQ(e.qos, 25);
    // The save policy is kept as its number, and 0 is the one for saving if the server record is
    // unchanged.
    EXPECT_EQ(e.policy, 0);
    EXPECT_EQ(e.attribution, "com.example.app");
    // The test does not set "atomic" itself. It is listed because a modify operation is atomic
    // unless told otherwise.
    EXPECT_EQ(e.flags, "atomic,markAsParticipantNeedsNewInvitationToken");
}

TEST_F(CirrakOperations, ALostIdentityPostsAnIdentityUpdateAndAnswers112) {
    makeZone("Z");
    // Separate counters, because losing the identity must post the identity notification and leave
    // the account notification alone. Both are cleared after a first check, as that check may post
    // about the starting state.
    std::atomic<int> identity{0}, account{0};
    auto center = FKNotificationCenter::defaultCenter();
    auto a = center->addObserverForName(CRAccountChangedNotification,
                                        [&](const FKNotification&) { ++account; });
    auto i = center->addObserverForName(CRIdentityUpdateNotification,
                                        [&](const FKNotification&) { ++identity; });
    CirrakTesting::checkAccountNow();
    identity = 0;
    account = 0;
    ASSERT_TRUE(CirrakTesting::loseIdentity("alice"));
    CirrakTesting::checkAccountNow();
    EXPECT_EQ(identity.load(), 1);
    EXPECT_EQ(account.load(), 0);
    FKAwaitedValue<FKErrorPtr> listing;
    // Listing still answers, but as a partial failure: the zone made above is reported with the
    // missing-identity error under its own ID.
    db_->fetchAllRecordZones([&](std::vector<CRRecordZonePtr>, FKErrorPtr e) { listing.set(e); });
    auto e = listing.get();
    ASSERT_TRUE(e);
    EXPECT_TRUE(CRErrorIsCode(*e, CRErrorPartialFailure));
    EXPECT_TRUE(CRErrorIsCode(CRPartialErrorsOf(*e)->errorForItem(zone("Z")),
                              CRErrorMissingDugrelIdentity));
    center->removeObserver(a);
    center->removeObserver(i);
}
