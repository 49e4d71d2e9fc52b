// The public service catalogue in process on a private device root and cloud file, on the manual
// clock: change-token fetches and merges, the single running fetch and its queue, the error
// table, rate-limit retries, the daily activity and the readers.
#include <gtest/gtest.h>

#include <mutex>

#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDPublicDBManager.h"
#include "PVDPublicDBManagerTesting.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRError.h"
#include "cirrak/CirrakTesting.h"
#include "cirrak/operations/CRFetchRecordZoneChangesOperation.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKDate.h"
#include "provisa/ProvisaConstants.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"
#include "system/Notify.h"

namespace {

// Global environment, so gtest sets it up before the first test and tears it down after the last.
// The tests therefore share one device root and one cloud behind it, and the fixture below has to
// keep them apart.
class Root : public ::testing::Environment {
  public:
    void SetUp() override {
        // The configuration files are written right after the root is made, so they are in place
        // before a test logs or opens the cloud.
        root_ = std::make_unique<FKTemporaryDeviceRoot>("provisad-catalogue");
        root_->write("etc/log.conf", "private_data = 1\nstderr = 0\nfile = 0\n");
        root_->write("etc/cirrak.conf", "account = alice\ndevice = hub\n");
    }
    // Reset by hand so that the root goes while gtest is still running, not at static destruction,
    // when other statics may already be gone.
    void TearDown() override { root_.reset(); }

  private:
    static inline std::unique_ptr<FKTemporaryDeviceRoot> root_;
};
::testing::Environment* const kRoot = ::testing::AddGlobalTestEnvironment(new Root);

// What one completion was given. An absent list and an empty one are different answers: a cleared
// archive gives no list at all, which the tests check with has_value().
struct Answer {
    std::optional<PVDPublicInfoList> list;
    FKErrorPtr error;
};

// Answers as they come, from any queue.
struct Answers {
    // Guards `all`: completions arrive on the manager's notify queue while the test thread reads.
    std::mutex mutex;
    std::vector<Answer> all;

    // The returned function keeps a bare pointer to this object, so the Answers must outlive the
    // request. The tests settle the clock before a local one leaves scope.
    PVDPublicInfoCompletion completion() {
        return [this](std::optional<PVDPublicInfoList> list, FKErrorPtr error) {
            std::lock_guard<std::mutex> lock(mutex);
            all.push_back({std::move(list), std::move(error)});
        };
    }
    // Hands out a copy and empties nothing: a later call returns the earlier answers again along
    // with the new ones.
    std::vector<Answer> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return all;
    }
};

// Service names in list order, since the order of the catalogue is part of what is tested. No list
// and an empty list both come out as an empty vector.
std::vector<std::string> names(const std::optional<PVDPublicInfoList>& list) {
    std::vector<std::string> out;
    if (list)
        for (const auto& e : *list) out.push_back(e->serviceName());
    return out;
}

// Gives each test its own zone, its own manager and empty defaults. Requests go through the
// manager, records go straight to the test cloud, and the journal tells how many fetches the
// manager really made.
class Catalogue : public ::testing::Test {
  protected:
    void SetUp() override {
        // Counts up over the whole process: the first test gets "Catalogue1", the next
        // "Catalogue2". Records left in an earlier zone can then never turn up in a later test.
        static int zones = 0;
        zone_ = "Catalogue" + std::to_string(++zones);
        ASSERT_TRUE(
            CirrakTesting::createPublicZone(kProvisaPublicCirrakContainerIdentifier, zone_));
        auto defaults = PVDDefaultsManager::sharedManager();
        // The defaults manager is shared by the process, so a new catalogue manager would still
        // find the last test's copy. A leftover list would be merged into, and a leftover refresh
        // time would make readers skip their fetch.
        defaults->clearObjectForDefault(kPublicDBDataDefaultsKey);
        defaults->clearObjectForDefault(kPublicDBChangeTokenMapDefaultsKey);
        defaults->clearObjectForDefault(kPublicDBLastRefreshTSDefaultsKey);
        PVDPublicDBManagerTesting::setZoneName(*manager_, zone_);
        CirrakTesting::setJournalEnabled(true);
        // Cleared last, so that fetches() counts from zero when the test body starts.
        CirrakTesting::clearJournal();
    }
    void TearDown() override {
        // The rules go before the held operations are released and the clock is moved. Otherwise
        // the waiting retry would meet the same fault again and could leave yet another retry
        // behind.
        CirrakTesting::removeFaultRules();
        CirrakTesting::releaseHeldOperations();
        // A retry still waiting runs now, and succeeds, so that it never reaches the next test.
        clock_.advance(3600);
        CirrakTesting::setJournalEnabled(false);
    }

    // Used for saving and for removing alike, so that both address the same record in the test's
    // zone.
    CRRecordID id(const std::string& name) const {
        return CRRecordID(name, CRRecordZoneID(zone_, CRCurrentUserDefaultName));
    }
    // A catalogue record; an empty service ID leaves the field out.
    void put(const std::string& record, const std::string& name, const std::string& serviceID,
             FKValue bundles = FKValue(FKArray{FKValue("com.example.app")})) {
        // A new record object each time, even for a name already saved; saving "r1" again is how
        // the tests change an entry.
        auto r = CRRecord::initWithRecordType("MediaService", id(record));
        r->setObject("MediaServiceName", FKValue(name));
        if (!serviceID.empty()) r->setObject(MediaServiceIdentifier, FKValue(serviceID));
        r->setObject("MediaServiceType", FKValue("music"));
        r->setObject("MediaServiceBundleIdentifier", bundles);
        r->setObject("MediaServiceIconPath", FKValue("/icons/" + record + ".png"));
        // A fatal failure here leaves only this helper; the calling test goes on and reports its
        // own mismatches as well.
        ASSERT_EQ(CirrakTesting::saveRecord(kProvisaPublicCirrakContainerIdentifier, "fixtures",
                                            CRDatabaseScopePublic, r),
                  nullptr);
    }
    // Deletes through the server itself as a separate caller, so the manager learns of it only
    // from its next fetch. The deletion then arrives as a record name without any fields.
    void remove(const std::string& record) {
        cirrak::Caller caller{kProvisaPublicCirrakContainerIdentifier, 1, "fixtures", "fixtures",
                              "fixtures"};
        cirrak::ModifyRequest request;
        request.del = {id(record)};
        cirrak::ModifyResult result;
        cirrak::ItemErrors items;
        ASSERT_EQ(CirrakTesting::server()->modifyRecords(caller, CRDatabaseScopePublic, request,
                                                         &result, &items),
                  nullptr);
    }
    // Adds a rule for zone fetches that stays in force until removeFaultRules(), so retries hit it
    // too. A code of 0 with `hold` makes no error: the fetch just waits for
    // releaseHeldOperations(). `retryAfter` is the server's delay in seconds.
    void fault(int64_t code, double retryAfter = 0, bool hold = false) {
        cirrak::FaultRule rule;
        rule.kind = "fetchRecordZoneChanges";
        rule.code = code;
        rule.retryAfter = retryAfter;
        rule.hold = hold;
        CirrakTesting::addFaultRule(rule);
    }
    // Counts since the last clearJournal(), not since the last sync, and includes retries and
    // follow-up fetches.
    size_t fetches() const {
        size_t n = 0;
        for (const auto& e : CirrakTesting::journal()) n += e.kind == "fetchRecordZoneChanges";
        return n;
    }

    // One request and its answer. Settling runs the work that is ready but does not move the time,
    // so a retry due in 3 seconds is still waiting on return. Exactly one answer is expected, even
    // when the request fails.
    Answer sync() {
        Answers answers;
        manager_->syncDataWithCirrak(answers.completion());
        clock_.settle();
        auto all = answers.take();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Answer{} : all.front();
    }
    std::optional<PVDPublicInfoList> archived() const { return manager_->getCachedPublicInfo(); }
    // The token map is keyed by zone name. A missing map and a map without this zone both count as
    // no token, which means that the next fetch reads the whole zone.
    bool hasToken() const {
        FKValue map = PVDDefaultsManager::sharedManager()->objectForDefaultWithCustomClass(
            kPublicDBChangeTokenMapDefaultsKey);
        return map.objectForKey(zone_).asObject<CRServerChangeToken>() != nullptr;
    }

    // Declared before manager_, so the manual clock is in force while the manager is built and
    // until after it is destroyed.
    ManualClock clock_;
    LogCapture log_;
    std::string zone_;
    // Made without the daily activity; the test of that activity calls its handler directly.
    std::shared_ptr<PVDPublicDBManager> manager_ = PVDPublicDBManager::make(false);
};

}  // namespace

TEST_F(Catalogue, FetchesTheWholeZoneFirstThenOnlyWhatChangedInCatalogueOrder) {
    put("r1", "Alpha", "S1");
    put("r2", "Beta", "S2");
    put("r3", "Gamma", "S3");
    int token = 0;
    notify_register_check(kProvisaServicesChanged, &token);
    int changed = 0;
    // In the notify API the first check of a new registration reports a change even if nothing was
    // posted. It is used up here, so that the next check speaks of the sync.
    notify_check(token, &changed);

    Answer first = sync();
    EXPECT_EQ(first.error, nullptr);
    EXPECT_EQ(names(first.list), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(names(archived()), names(first.list));
    EXPECT_TRUE(hasToken());
    // A successful fetch also stamps the refresh time, so the next refresh is not due yet.
    EXPECT_FALSE(manager_->shouldUseCirrak());
    notify_check(token, &changed);
    EXPECT_EQ(changed, 1) << "the catalogue changed";
    const auto stored = archived();
    ASSERT_TRUE(stored.has_value());
    const auto alpha = stored->front();
    EXPECT_EQ(alpha->recordName(), "r1");
    EXPECT_EQ(alpha->serviceType(), "music");
    EXPECT_EQ(alpha->serviceIconPath(), "/icons/r1.png");

    // Alpha changes, Beta goes, an unknown record's deletion changes nothing.
    put("r1", "Alpha 2", "S1");
    remove("r2");
    // Saved and deleted between two fetches, so the second fetch sees just the deletion of a name
    // the archive never held.
    put("rx", "Extra", "SX");
    remove("rx");
    Answer second = sync();
    EXPECT_EQ(second.error, nullptr);
    // The archive was Alpha, Beta, Gamma. Taking out the deleted Beta leaves Alpha, Gamma; the
    // changed record then gives up its old place and goes to the end, which makes Gamma, Alpha 2.
    EXPECT_EQ(names(second.list), (std::vector<std::string>{"Gamma", "Alpha 2"}));
    EXPECT_TRUE(log_.contains("A property on a known service (S1) changed"));

    // Nothing changed since: only the stamp.
    Answer third = sync();
    // With nothing to merge, the answer is the archived list, in the order the second fetch left
    // it.
    EXPECT_EQ(names(third.list), (std::vector<std::string>{"Gamma", "Alpha 2"}));
    EXPECT_TRUE(log_.contains("PublicDB records didn't change since last check"));
    notify_check(token, &changed);
    EXPECT_EQ(changed, 1) << "posted once, for the second fetch";
    notify_cancel(token);
}

TEST_F(Catalogue, ARequestDuringAFetchWaitsForItsAnswer) {
    put("r1", "Alpha", "S1");
    // Holds the first fetch at the server, which keeps the manager in its syncing state for as
    // long as the test needs.
    fault(0, 0, /*hold=*/true);
    Answers first, second;
    manager_->syncDataWithCirrak(first.completion());
    clock_.settle();
    manager_->syncDataWithCirrak(second.completion());
    // Checked without settling: the second call has joined the queue by the time it returns. The
    // count is 1 because the request that started the fetch is not in the queue.
    EXPECT_TRUE(manager_->isCurrentlySyncing());
    EXPECT_EQ(manager_->queuedPendingRequestCount(), 1u);
    EXPECT_TRUE(log_.contains(
        "A sync with the public db is already underway. Suspending request to sync with Cirrak "
        "until sync is complete."));
    EXPECT_TRUE(second.take().empty());
    CirrakTesting::releaseHeldOperations();
    clock_.settle();
    auto a = first.take(), b = second.take();
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(names(a[0].list), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(names(b[0].list), names(a[0].list));
    EXPECT_EQ(b[0].error, a[0].error);
    // Two requests, one fetch: the queued one is served from the first one's result and does not
    // start its own when the fetch ends.
    EXPECT_EQ(fetches(), 1u);
    EXPECT_FALSE(manager_->isCurrentlySyncing());
}

TEST_F(Catalogue, AFetchThatCannotMakeEveryEntryStoresNothing) {
    put("r1", "Alpha", "S1");
    ASSERT_EQ(sync().error, nullptr);
    put("r2", "Beta", "S2");
    // Without a service ID no entry can be made from r3, and that rejects the whole batch: the
    // valid Beta is held back too. Storing Beta alone with the new token would lose r3 for good,
    // as later fetches would not bring it again.
    put("r3", "No identifier", "");
    Answer a = sync();
    // The caller sees no error, just the archive as it was before the fetch.
    EXPECT_EQ(a.error, nullptr);
    EXPECT_EQ(names(a.list), std::vector<std::string>{"Alpha"});
    EXPECT_TRUE(log_.contains("Failed to create PublicDB object"));
    // The old token is kept: the next fetch brings both records again.
    remove("r3");
    // From the kept token Beta comes again as a change and r3 as a deletion of an unknown name, so
    // this batch can be stored.
    Answer b = sync();
    EXPECT_EQ(names(b.list), (std::vector<std::string>{"Alpha", "Beta"}));

    // Deleting every record leaves the archive as it was.
    remove("r1");
    remove("r2");
    // Both deletions leave an empty list, and an empty result is not written: the caller still
    // gets Alpha and Beta.
    Answer c = sync();
    EXPECT_EQ(names(c.list), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_TRUE(log_.containsFragment("Processing resulted in Nil publicInfo : Skipping update"));
}

TEST_F(Catalogue, EachFetchErrorActsOnTheArchiveAsItShould) {
    // One row for each error code. Three codes mean that the token or the zone is no longer valid,
    // so the copy goes; the others say nothing about the data, so it stays.
    struct Case {
        int64_t code;
        bool cleared;       // archive and token map
        bool fetchesAgain;  // a follow-up full fetch
        const char* line;
    };
    const Case cases[] = {
        {CRErrorChangeTokenExpired, true, true,
         "[Public] Change token expired clearing cached data and fetching data again"},
        {CRErrorZoneNotFound, true, false, nullptr},
        {CRErrorUserDeletedZone, true, false, nullptr},
        {CRErrorServerRejectedRequest, false, false, nullptr},
        {CRErrorBackgroundActivityNotContinue, false, false,
         "[Public] Error from Background Activity Scheduler, Relm Activity state is not "
         "RELM_ACTIVITY_STATE_CONTINUE"},
        {CRErrorBackgroundTaskDeferred, false, false,
         "[Public] Error from Background Activity Scheduler, Requested task should be deferred"},
    };
    put("r1", "Alpha", "S1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CirrakTesting::removeFaultRules();
        // Each row starts from a freshly filled archive. List and token must be cleared together:
        // with the token left in place the sync would bring no changes, and there would be no list
        // to give.
        PVDDefaultsManager::sharedManager()->clearObjectForDefault(kPublicDBDataDefaultsKey);
        PVDDefaultsManager::sharedManager()->clearObjectForDefault(
            kPublicDBChangeTokenMapDefaultsKey);
        ASSERT_EQ(names(sync().list), std::vector<std::string>{"Alpha"});
        cirrak::FaultRule rule;
        rule.kind = "fetchRecordZoneChanges";
        rule.code = c.code;
        // With a lasting rule the full fetch that follows an expired token would fail in the same
        // way, and the archive could not fill again.
        rule.nth = 1;  // the next fetch only
        rule.seen = 0;
        CirrakTesting::addFaultRule(rule);
        // Cleared after the sync that filled the archive, so the count below covers the failing
        // fetch and its follow-up alone.
        CirrakTesting::clearJournal();
        log_.clear();

        Answers answers;
        manager_->syncDataWithCirrak(answers.completion());
        clock_.settle();
        auto all = answers.take();
        // The follow-up fetch does not answer the caller a second time.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_TRUE(CRErrorHasErrorCode(all[0].error, c.code)) << all[0].error->description();
        EXPECT_EQ(fetches(), c.fetchesAgain ? 2u : 1u);
        if (c.fetchesAgain) {
            // The answer belongs to the failed fetch, made when the archive was already cleared.
            // The caller gets no list even though the archive is full again by now.
            EXPECT_FALSE(all[0].list.has_value());
            // The full fetch that followed filled the archive again.
            EXPECT_EQ(names(archived()), std::vector<std::string>{"Alpha"});
        } else if (c.cleared) {
            EXPECT_FALSE(all[0].list.has_value());
            EXPECT_FALSE(archived().has_value());
            EXPECT_FALSE(hasToken());
        } else {
            // When the copy survives, the caller gets the error and the old list together.
            EXPECT_EQ(names(all[0].list), std::vector<std::string>{"Alpha"});
            EXPECT_TRUE(hasToken());
        }
        if (c.line) {
            EXPECT_TRUE(log_.contains(c.line)) << c.line;
        }
        EXPECT_FALSE(manager_->isCurrentlySyncing());
    }
}

TEST_F(Catalogue, RateLimitingIsRetriedTwiceInARowAfterTheServersDelay) {
    put("r1", "Alpha", "S1");
    fault(CRErrorRequestRateLimited, 3);
    // The caller is answered with the error at once; retries run later and do not answer it again.
    Answer a = sync();
    EXPECT_TRUE(CRErrorIsCode(a.error, CRErrorRequestRateLimited));
    EXPECT_EQ(fetches(), 1u);
    // The delay is 3 seconds: nothing happens at 2.9, and the retry starts when the further 0.1
    // completes it.
    clock_.advance(2.9);
    EXPECT_EQ(fetches(), 1u);
    clock_.advance(0.1);
    EXPECT_EQ(fetches(), 2u);
    EXPECT_EQ(manager_->retryCount(), 1u);
    // Fetches run at 0, 3 and 6 seconds. The failure at 6 finds the count at 2 and schedules
    // nothing more, so another 30 seconds add no fetch.
    clock_.advance(3);
    EXPECT_EQ(fetches(), 3u);
    EXPECT_EQ(manager_->retryCount(), 2u);
    clock_.advance(30);
    EXPECT_EQ(fetches(), 3u) << "no third retry";
    EXPECT_TRUE(log_.contains("Retry failed, skipping publicDb Update"));
    EXPECT_TRUE(log_.containsFragment("Failed to fetch data from PublicDB again after CRThrottle"));
    EXPECT_TRUE(
        log_.contains("Received rate limited error by the server, re-trying after 3.000000"));

    // A successful fetch resets the count: rate limiting is retried again afterwards.
    CirrakTesting::removeFaultRules();
    EXPECT_EQ(sync().error, nullptr);
    EXPECT_EQ(manager_->retryCount(), 0u);
    // An unavailable service is retried after the server's delay just as rate limiting is.
    fault(CRErrorServiceUnavailable, 1);
    sync();
    // The journal was not cleared, so this is 5: three limited fetches, the successful one and the
    // one that has just failed. The retry makes it 6.
    const size_t before = fetches();
    clock_.advance(1);
    EXPECT_EQ(fetches(), before + 1);
}

TEST_F(Catalogue, WithoutAZoneTheRequestIsAnsweredAndTheNextSyncRuns) {
    put("r1", "Alpha", "S1");
    // An empty name gives no zone identifier, so the request ends before there is an operation to
    // run.
    PVDPublicDBManagerTesting::setZoneName(*manager_, "");
    Answer a = sync();
    EXPECT_FALSE(a.list.has_value());
    EXPECT_TRUE(CRErrorIsCode(a.error, CRErrorInvalidArguments));
    EXPECT_TRUE(a.error->userInfo().empty());
    EXPECT_TRUE(log_.contains("[Public] Failed to fetch PublicDB Info, Nil RecordZoneID"));
    // If this early exit left the mark set, later requests would queue behind a fetch that never
    // ends.
    EXPECT_FALSE(manager_->isCurrentlySyncing()) << "the running mark is cleared";
    PVDPublicDBManagerTesting::setZoneName(*manager_, zone_);
    Answer b = sync();
    EXPECT_EQ(names(b.list), std::vector<std::string>{"Alpha"});
}

TEST_F(Catalogue, TheDailyActivityRunsAFetchAndReportsItsOutcome) {
    put("r1", "Alpha", "S1");
    // One activity state and its surroundings, with the states the handler should ask for. A run
    // first moves to CONTINUE and ends in DONE, even after a network error; the scheduler's own
    // deferral ends in DEFER instead.
    struct Case {
        const char* what;
        relm_activity_state_t state;
        bool continueWorks;
        int64_t faultCode;
        bool shouldDefer;
        std::vector<relm_activity_state_t> states;  // what the handler set, in order
        size_t fetches;
    };
    const Case cases[] = {
        {"run, succeeds",
         RELM_ACTIVITY_STATE_RUN,
         true,
         0,
         false,
         {RELM_ACTIVITY_STATE_CONTINUE, RELM_ACTIVITY_STATE_DONE},
         1},
        {"run, deferred by the scheduler",
         RELM_ACTIVITY_STATE_RUN,
         true,
         CRErrorBackgroundTaskDeferred,
         false,
         {RELM_ACTIVITY_STATE_CONTINUE, RELM_ACTIVITY_STATE_DEFER},
         1},
        {"run, other error",
         RELM_ACTIVITY_STATE_RUN,
         true,
         CRErrorNetworkFailure,
         false,
         {RELM_ACTIVITY_STATE_CONTINUE, RELM_ACTIVITY_STATE_DONE},
         1},
        {"run, continue refused",
         RELM_ACTIVITY_STATE_RUN,
         false,
         0,
         true,
         {RELM_ACTIVITY_STATE_CONTINUE},
         0},
        {"check-in, should defer",
         RELM_ACTIVITY_STATE_CHECK_IN,
         true,
         0,
         true,
         {RELM_ACTIVITY_STATE_DEFER},
         0},
        {"wait", RELM_ACTIVITY_STATE_WAIT, true, 0, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CirrakTesting::removeFaultRules();
        // A code of 0 means no rule at all, so the fetch succeeds.
        if (c.faultCode) fault(c.faultCode);
        CirrakTesting::clearJournal();
        log_.clear();
        // Shared with the functions below, because the handler's completion sets the final state
        // later, from another queue. The row `c` can be captured by reference, as the table lives
        // for the whole test.
        auto set = std::make_shared<std::vector<relm_activity_state_t>>();
        auto mu = std::make_shared<std::mutex>();
        PVDActivityCalls calls;
        calls.getState = [&c](const relm_activity_t&) { return c.state; };
        calls.setState = [set, mu, &c](const relm_activity_t&, relm_activity_state_t s) {
            std::lock_guard<std::mutex> lock(*mu);
            set->push_back(s);
            // Refuses nothing but CONTINUE, and only in the row that asks for it. The attempt is
            // recorded first, so `states` lists what was requested, granted or not.
            return s != RELM_ACTIVITY_STATE_CONTINUE || c.continueWorks;
        };
        calls.shouldDefer = [&c](const relm_activity_t&) { return c.shouldDefer; };
        // No real activity is needed, since the three calls that would use it are replaced; this
        // is also why the log shows "(null)".
        manager_->handleScheduledActivity(nullptr, calls);
        clock_.settle();
        {
            std::lock_guard<std::mutex> lock(*mu);
            EXPECT_EQ(*set, c.states);
        }
        EXPECT_EQ(fetches(), c.fetches);
        if (c.fetches) {
            EXPECT_TRUE(log_.contains("Beginning scheduled background sync with public db"));
            EXPECT_TRUE(log_.containsFragment("Scheduled background sync finished, error: "));
        }
        // Tested before shouldDefer, because the refused row has both set: there the handler stops
        // at the refusal and asks for no deferral.
        if (!c.continueWorks) {
            EXPECT_TRUE(log_.contains("Failed setting activity state to continue"));
        } else if (c.shouldDefer) {
            EXPECT_TRUE(log_.contains("Deferring activity: (null) deferred: Yes"));
        }
    }

    relm_object_t criteria = PVDPublicDBManager::getRelmActivityCriteria();
    // In seconds: one day between runs, with five minutes of grace.
    EXPECT_EQ(relm_dictionary_get_int64(criteria, RELM_ACTIVITY_INTERVAL), 86400);
    EXPECT_EQ(relm_dictionary_get_int64(criteria, RELM_ACTIVITY_GRACE_PERIOD), 300);
    EXPECT_TRUE(relm_dictionary_get_bool(criteria, RELM_ACTIVITY_REPEATING));
    EXPECT_STREQ(relm_dictionary_get_string(criteria, RELM_ACTIVITY_PRIORITY),
                 RELM_ACTIVITY_PRIORITY_UTILITY);
    EXPECT_TRUE(relm_dictionary_get_bool(criteria, RELM_ACTIVITY_ALLOW_BATTERY));
    EXPECT_TRUE(relm_dictionary_get_bool(criteria, RELM_ACTIVITY_REQUIRE_NETWORK_CONNECTIVITY));
}

TEST_F(Catalogue, ReadersRefreshOnlyWhenTheIntervalHasPassed) {
    put("r1", "Alpha", "S1", FKValue(FKArray{FKValue("com.a.one")}));
    put("r2", "Beta", "S2", FKValue(FKArray{FKValue("com.b.one"), FKValue("com.b.two")}));
    EXPECT_TRUE(manager_->shouldUseCirrak()) << "no refresh yet";

    std::shared_ptr<const PVPublicDBInfo> found;
    // The key is the second bundle of Beta, so the match has to look through the whole bundle
    // list, not just its first item.
    manager_->getPublicInfoForBundleID("com.b.two", [&](auto info) { found = info; });
    clock_.settle();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->serviceName(), "Beta");
    EXPECT_EQ(fetches(), 1u);

    // Within the interval the archive answers without a fetch.
    put("r3", "Gamma", "S3");
    // Cleared so that Beta from the first reader cannot be taken for this answer. Gamma is in the
    // cloud but not in the archive, and nothing is found.
    found = nullptr;
    manager_->getPublicInfoForServiceName("Gamma", [&](auto info) { found = info; });
    clock_.settle();
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(fetches(), 1u);
    EXPECT_TRUE(log_.contains(
        "[Public] Returning data from cached copy, last refresh was less than 24 hours back"));
    EXPECT_EQ(manager_->getCachedPublicInfoForServiceID("S1")->serviceName(), "Alpha");
    EXPECT_EQ(manager_->getCachedPublicInfoForServiceID("s1"), nullptr) << "exact text";
    EXPECT_EQ(manager_->getCachedPublicInfoForBundleID("com.a.one")->serviceName(), "Alpha");

    // A day later the next reader refreshes first.
    clock_.advance(PVPublicDatabaseRefreshIntervalInSecs);
    // The interval is counted from the first reader's fetch, as the second reader made none.
    // Gamma, saved in between, arrives with this refresh.
    manager_->getPublicInfoForServiceID("S3", [&](auto info) { found = info; });
    clock_.settle();
    EXPECT_EQ(fetches(), 2u);
    // The captured log is put together only when the assertion fails.
    ASSERT_NE(found, nullptr) << [&] {
        std::string s;
        for (const auto& m : log_.messages()) s += m + "\n";
        return s;
    }();
    EXPECT_EQ(found->serviceName(), "Gamma");
}

TEST(CatalogueAttribution, LeavesTheOperationAsItWas) {
    auto op = std::make_shared<CRFetchRecordZoneChangesOperation>(std::vector<CRRecordZoneID>{});
    // Set beforehand to a known value, so that a change made by the call would show.
    op->setQualityOfService(17);
    auto configuration = std::make_shared<CROperationConfiguration>();
    op->setConfiguration(configuration);
    PVDUpdateCROperationForAttribution(op.get());
    EXPECT_EQ(op->qualityOfService(), 17);
    // Compares pointers: the operation must keep the very same configuration object, not an equal
    // copy.
    EXPECT_EQ(op->configuration(), configuration);
    EXPECT_EQ(configuration->applicationBundleIdentifierOverrideForNetworkAttribution(), "");
}
