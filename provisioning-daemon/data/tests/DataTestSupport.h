// What the data side's tests share: one device root for the test program, a home store fixture
// with a home manager of the test's own, and a scripted record layer that keeps its records in
// memory, answers at once and journals every call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PVDCloudManager.h"
#include "PVDConstants.h"
#include "PVDDataConstants.h"
#include "PVDDataRefreshTesting.h"
#include "PVDDefaultsManager.h"
#include "PVDHomeManager.h"
#include "PVDRecordLayerTesting.h"
#include "PVDSettingsDefaults.h"
#include "ProvisadTestSupport.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRError.h"
#include "domvar/DomvarStore.h"
#include "domvar/DomvarTesting.h"
#include "provisa/ProvisaConstants.h"
#include "relm/FKBackgroundActivitySchedulerTesting.h"

namespace data_test {

using provisad_testing::eventually;
using provisad_testing::kHome;
using provisad_testing::kSpeaker;
using provisad_testing::SyncWaiter;
using provisad_testing::U;
// These names give the shared test identities the part they play here: one user owns the homes,
// the other is the member whose device the tests can pretend to be.
inline constexpr const char* kCabin = provisad_testing::kOtherHome;
inline constexpr const char* kOwner = provisad_testing::kAda;
inline constexpr const char* kMember = provisad_testing::kBob;
// The default catalogue entry of the fake layer carries this ID, so a service looked up there and
// a service built by a test from this constant have the same ID.
inline constexpr const char* kMusicID = "6F2C0D5A-4B8E-4E11-9C3A-2E7B5D1F0A01";
inline constexpr const char* kOtherServiceID = "CCCCCCCC-0000-0000-0000-000000000001";

using Root = provisad_testing::ProgramRoot;
// An inline variable has one definition across all test sources that include this header, so the
// environment is registered once per program. It is set during static initialization, before the
// tests run, and the test framework owns and deletes the Root.
inline ::testing::Environment* const kRoot =
    ::testing::AddGlobalTestEnvironment(new Root("provisad-data", [](const auto& root) {
        // The push connection's device (the cloud side itself is the fake record layer).
        root.write("etc/cirrak.conf", "account = acct\ndevice = box\n");
    }));

// One home of the owner with a speaker; `member` makes this device's user a member.
struct HomeSpec {
    const char* id = kHome;
    bool speaker = true;
    bool multiUser = false;
};

// Builds the store's starting state. Both users are listed in each home whatever `member` is; the
// flag only decides which of them is this device's current user. By default there is a single
// home, with a speaker, not multi-user.
inline domvar::StoreState homes(bool member, std::vector<HomeSpec> wantedHomes = {HomeSpec{}}) {
    domvar::StoreState s;
    s.currentAccessory = U(kSpeaker);
    s.currentUser = U(member ? kMember : kOwner);
    for (const auto& wanted : wantedHomes) {
        domvar::HomeRecord h{U(wanted.id), "Home", wanted.multiUser, U(kOwner), {}, {}};
        h.users.push_back({U(kOwner), "Olga", {}, std::nullopt});
        h.users.push_back({U(kMember), "Mia", {}, std::nullopt});
        // Only the main home holds the speaker that currentAccessory names; a speaker in another
        // home gets a fresh ID, so this device is never found in two homes. With {kCabin} alone,
        // the current accessory belongs to no home and start() needs firstStart false. The
        // std::string makes this a comparison of text, not of pointers.
        if (wanted.speaker && std::string(wanted.id) == kHome)
            h.accessories.push_back(
                {U(kSpeaker), "Speaker", domvar::AccessoryCategory::Speaker, U(kOwner), 1});
        else if (wanted.speaker)
            h.accessories.push_back(
                {FKUUID::UUID(), "Speaker", domvar::AccessoryCategory::Speaker, U(kOwner), 1});
        s.homes.push_back(h);
    }
    return s;
}

// A record layer of the test's own.
class FakeRecordLayer : public PVDRecordLayer {
  public:
    // ---- scripted answers ----
    std::mutex mu;
    // One entry per journaled call, in the order the calls arrived. Guarded by mu, like the
    // scripted answers the methods read; once work may run on other threads, read it through
    // journal() or count().
    std::vector<std::string> calls;
    CRAccountInfoPtr account =
        std::make_shared<const CRAccountInfo>(CRAccountStatusAvailable, true, true, "u1");
    FKErrorPtr accountError;
    // While set, account answers wait here until released.
    bool holdAccount = false;
    // Each entry is a completion already bound to the answer it will get; releaseAccount() runs
    // them.
    std::vector<std::function<void()>> heldAccount;
    // What the fake has stored. Tests may seed it directly; saveRecord adds to it, and the two
    // record fetches answer from it.
    std::map<CRRecordID, CRRecordPtr> records;
    std::map<std::string, FKErrorPtr> zoneErrors;  // by home UUID string
    FKErrorPtr fetchRecordsError;                  // replaces the fetch's own error
    FKErrorPtr saveError;
    std::vector<CRRecordZonePtr> zones;
    FKErrorPtr zonesError;
    std::map<std::string, FKErrorPtr> placeholderErrors;  // by zone name
    std::map<int64_t, FKErrorPtr> refreshErrors;          // by scope
    // The entry handed out for any name asked of the catalogue. Set it to null to play a catalogue
    // without the service.
    std::shared_ptr<const PVPublicDBInfo> music = [] {
        auto info =
            PVPublicDBInfo::initWithServiceName(kKorvaneMusicApplicationIdentifier, kMusicID);
        return std::shared_ptr<const PVPublicDBInfo>(info);
    }();
    // Answers of the share set-up, in order (then success with a token).
    std::deque<FKErrorPtr> shareAnswers;
    FKData shareToken{'t', 'o', 'k'};  // the acceptor's account token on success
    // One answer is used up per subscribe call, and a null entry means success. Once the queue is
    // empty, each further call succeeds.
    std::deque<FKErrorPtr> subscriptionAnswers;
    // Keyed by the user's UUID string alone, so the private and the shared scope give the same
    // answer for a user.
    std::map<std::string, std::shared_ptr<const MediaService>> defaults;  // by home user
    std::map<std::string, FKErrorPtr> defaultErrors;

    // Takes mu itself, and the mutex is not recursive, so a method must call this before it locks
    // mu for its own answer.
    void note(std::string call) {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(std::move(call));
    }
    // Returns a copy, so a test can walk through it while other threads still add calls.
    std::vector<std::string> journal() {
        std::lock_guard<std::mutex> lock(mu);
        return calls;
    }
    // Matches at the start of an entry only: after "refresh private" and "refresh shared",
    // count("refresh") is 2 and count("refresh private") is 1, while count("private") is 0.
    size_t count(const std::string& prefix) {
        auto j = journal();
        return size_t(std::count_if(j.begin(), j.end(),
                                    [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    // The zone name comes from the user alone, so a test can work out beforehand which zone
    // fetchRecordZoneFor will answer with. The same user in two homes gets the same zone.
    static CRRecordZoneID zoneOf(const FKUUID& user) {
        return CRRecordZoneID("zone-" + user.UUIDString(), CRCurrentUserDefaultName);
    }
    // Gives the stored object itself, not a copy, or null when there is none. Changing it changes
    // what later fetches return.
    CRRecordPtr record(const CRRecordID& id) {
        std::lock_guard<std::mutex> lock(mu);
        auto it = records.find(id);
        return it == records.end() ? nullptr : it->second;
    }
    // Answers the held account requests, in the order they came, on the calling thread.
    void releaseAccount() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard<std::mutex> lock(mu);
            // The list is taken and the hold lifted under one lock, then the answers run without
            // it. A completion may ask for the account again; that request must find mu free, and
            // it is answered at once instead of being held.
            held.swap(heldAccount);
            holdAccount = false;
        }
        for (auto& f : held) f();
    }

    // ---- the interface ----
    CRContainerPtr cirrakContainer() override {
        // A function-local static, so every fake layer in the program hands out the same
        // container.
        static const auto container = CRContainer::containerWithIdentifier("iCloud.test.data");
        return container;
    }
    void accountInfo(std::function<void(CRAccountInfoPtr, FKErrorPtr)> completion) override {
        note("accountInfo");
        std::unique_lock<std::mutex> lock(mu);
        // The answer is fixed at the time of the call. If a test changes account while a request
        // is held, that request still gets the earlier value.
        auto info = account;
        auto error = accountError;
        if (holdAccount) {
            heldAccount.push_back([completion, info, error] { completion(info, error); });
            return;
        }
        // Completions run outside the lock throughout this class, because they may call back into
        // the layer, whose methods lock mu again.
        lock.unlock();
        completion(info, error);
    }
    std::string serverPreferredPushEnvironment(FKErrorPtr*) override { return "production"; }
    // The create flag only shows in the journal, as a trailing " create". A zone is answered
    // either way unless zoneErrors has an error for the home.
    void fetchRecordZoneFor(const FKUUID& home, const FKUUID& user, bool create, bool,
                            std::function<void(CRRecordZonePtr, FKErrorPtr)> completion) override {
        note("zone " + home.UUIDString() + (create ? " create" : ""));
        FKErrorPtr error;
        {
            std::lock_guard<std::mutex> lock(mu);
            auto it = zoneErrors.find(home.UUIDString());
            if (it != zoneErrors.end()) error = it->second;
        }
        if (error) {
            completion(nullptr, error);
            return;
        }
        completion(CRRecordZone::initWithZoneID(zoneOf(user)), nullptr);
    }
    // Looks up each ID separately. With three IDs of which two are stored, the caller gets a map
    // of two records and a partial failure holding one unknown-item error; with all three stored
    // the error is null.
    void fetchRecordWithIDS(
        const std::vector<CRRecordID>& ids,
        std::function<void(std::map<CRRecordID, CRRecordPtr>, FKErrorPtr)> completion) override {
        note("fetchRecords");
        std::map<CRRecordID, CRRecordPtr> found;
        std::vector<std::pair<CRItemID, FKErrorPtr>> missing;
        FKErrorPtr replaced;
        {
            std::lock_guard<std::mutex> lock(mu);
            for (const auto& id : ids) {
                auto it = records.find(id);
                if (it != records.end())
                    found[id] = it->second->copy();
                else
                    missing.emplace_back(id, CRMakeError(CRErrorUnknownItem));
            }
            replaced = fetchRecordsError;
        }
        // A scripted error stands for a fetch that failed as a whole, so the records found are
        // dropped too.
        if (replaced) {
            completion({}, replaced);
            return;
        }
        completion(found, missing.empty() ? nullptr : CRMakePartialFailure(std::move(missing)));
    }
    // Stores a copy under the record's ID and replaces what was there without any conflict check,
    // as the interface describes. With saveError set nothing is stored and the caller gets a null
    // record.
    void saveRecord(const CRRecordPtr& record,
                    std::function<void(CRRecordPtr, FKErrorPtr)> completion) override {
        note("save " + record->recordID().recordName());
        FKErrorPtr error;
        {
            std::lock_guard<std::mutex> lock(mu);
            error = saveError;
            if (!error) records[record->recordID()] = record->copy();
        }
        completion(error ? nullptr : record->copy(), error);
    }
    void fetchAllRecordZones(
        std::function<void(std::vector<CRRecordZonePtr>, FKErrorPtr)> completion) override {
        note("fetchAllZones");
        std::vector<CRRecordZonePtr> list;
        FKErrorPtr error;
        {
            std::lock_guard<std::mutex> lock(mu);
            list = zones;
            error = zonesError;
        }
        // List and error are passed on together, so a test can script an error that still comes
        // with some zones.
        completion(list, error);
    }
    void fetchRecordWithID(const CRRecordID& id,
                           std::function<void(CRRecordPtr, FKErrorPtr)> completion) override {
        note("fetchRecord " + id.zoneID().zoneName() + "/" + id.recordName());
        FKErrorPtr error;
        CRRecordPtr found;
        {
            std::lock_guard<std::mutex> lock(mu);
            // An error scripted for the zone wins over a stored record, which lets a test make a
            // record that exists fail to load.
            auto e = placeholderErrors.find(id.zoneID().zoneName());
            if (e != placeholderErrors.end()) error = e->second;
            auto it = records.find(id);
            if (!error && it != records.end()) found = it->second->copy();
        }
        // A record that is not stored is reported as an unknown item, so the completion never gets
        // null for both values.
        if (!found && !error) error = CRMakeError(CRErrorUnknownItem);
        completion(found, error);
    }
    // Only the journal shows the deletion; the scripted zones and records stay as they were.
    void deleteRecordZone(const CRRecordZoneID& zoneID,
                          std::function<void(FKErrorPtr)> completion) override {
        note("deleteZone " + zoneID.zoneName());
        completion(nullptr);
    }
    void refreshDatabase(int64_t scope, std::function<void(FKErrorPtr)> completion) override {
        // Any scope other than private is written down as shared.
        note(scope == CRDatabaseScopePrivate ? "refresh private" : "refresh shared");
        FKErrorPtr error;
        {
            std::lock_guard<std::mutex> lock(mu);
            auto it = refreshErrors.find(scope);
            if (it != refreshErrors.end()) error = it->second;
        }
        completion(error);
    }
    void handleCRErrorMissingDugrelIdentity(const CRRecordZoneID& zoneID,
                                            const std::vector<FKUUID>& users) override {
        note("recover " + zoneID.zoneName() + " users " + std::to_string(users.size()));
    }
    void addSubscriptionForDatabaseWithIdentifier(const CRDatabasePtr&,
                                                  const std::string& identifier,
                                                  PVDBoolCompletion completion) override {
        note("subscribe " + identifier);
        FKErrorPtr error;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (!subscriptionAnswers.empty()) {
                error = subscriptionAnswers.front();
                subscriptionAnswers.pop_front();
            }
        }
        completion(!error, error);
    }
    // Reads and writes go to the record's encrypted values, as the interface requires, so a test
    // that inspects a saved record must look there too. Neither call is journaled.
    FKValue recordFieldForKey(const CRRecord& record, const std::string& key) override {
        return record.encryptedValues().objectForKey(key);
    }
    void setRecordFieldForKey(CRRecord& record, const std::string& key,
                              const FKValue& value) override {
        record.encryptedValues().setObject(key, value);
    }
    void getPublicInfoForServiceName(
        const std::string& name,
        std::function<void(std::shared_ptr<const PVPublicDBInfo>)> completion) override {
        note("catalogue " + name);
        std::shared_ptr<const PVPublicDBInfo> info;
        {
            std::lock_guard<std::mutex> lock(mu);
            info = music;
        }
        completion(info);
    }
    void populateMediaService(MediaService& service,
                              const std::shared_ptr<const PVPublicDBInfo>& info, const FKUUID&,
                              const FKUUID&) override {
        // The fixed text marks a service that was populated without a catalogue entry, which a
        // test can tell apart from one that was never populated.
        service.setServiceName(info ? info->serviceName() : "(no entry)");
    }
    void setupShareForHomeParticipant(
        const std::shared_ptr<DVHome>& home, const CRRecordPtr&,
        std::function<void(std::shared_ptr<DVUserCloudShareClientInfo>, FKErrorPtr)> completion)
        override {
        note("share " + home->uniqueIdentifier().UUIDString());
        FKErrorPtr error;
        FKData token;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Each call uses up one answer, and null means success. With an error and then a null
            // queued, the first call fails, the second succeeds, and so does every later one
            // because the queue is empty.
            if (!shareAnswers.empty()) {
                error = shareAnswers.front();
                shareAnswers.pop_front();
            }
            token = shareToken;
        }
        if (error)
            completion(nullptr, error);
        else
            completion(DVUserCloudShareClientInfo::initWithAccountAuthToken(token), nullptr);
    }
    void addMediaService(const std::shared_ptr<const MediaService>&,
                         const std::vector<std::shared_ptr<const PVSetupBundle>>&,
                         const std::shared_ptr<PVDTransactionTask>&,
                         PVDBoolCompletion completion) override {
        note("addMediaService");
        completion(true, nullptr);
    }
    void getAvailableServices(const FKDictionary&, PVDServicesCompletion completion) override {
        note("getAvailableServices");
        // An empty list, not an absent one: the fetch worked and found no services.
        completion(std::vector<std::shared_ptr<const MediaService>>{}, nullptr);
    }
    void updateDefaultMediaService(const std::shared_ptr<const MediaService>&, const FKDictionary&,
                                   PVDBoolCompletion completion) override {
        note("updateDefaultMediaService");
        completion(true, nullptr);
    }
    void getDefaultMediaService(int64_t scope, const FKDictionary& info,
                                PVDServiceCompletion completion) override {
        auto user = info.find(kCRDatabaseAccessUserInfoHomeUserIDKey);
        // A user info without the key, or with a value that is not a string, gives an empty ID, so
        // the journal entry ends right after the scope.
        std::string id = user != info.end() && user->second.asString() ? *user->second.asString()
                                                                       : std::string();
        note(std::string("getDefault ") +
             (scope == CRDatabaseScopePrivate ? "private " : "shared ") + id);
        std::shared_ptr<const MediaService> service;
        FKErrorPtr error;
        {
            std::lock_guard<std::mutex> lock(mu);
            // The count check keeps operator[] from adding empty entries. A user with nothing
            // scripted gets a null service and a null error, meaning no default is set; a user in
            // both maps gets both.
            if (defaults.count(id)) service = defaults[id];
            if (defaultErrors.count(id)) error = defaultErrors[id];
        }
        completion(service, error);
    }
    void updateProperty(const std::shared_ptr<const MediaService>&,
                        const std::shared_ptr<const PVServiceUpdateOptions>&, const FKDictionary&,
                        PVDBoolCompletion completion) override {
        note("updateProperty");
        completion(true, nullptr);
    }
    void removeMediaService(const std::shared_ptr<const MediaService>&, const FKDictionary&,
                            PVDBoolCompletion completion) override {
        note("removeMediaService");
        completion(true, nullptr);
    }
    void removeMediaServices(const std::vector<FKUUID>& ids, const FKDictionary&,
                             PVDBoolCompletion completion) override {
        note("removeMediaServices " + std::to_string(ids.size()));
        completion(true, nullptr);
    }
    void getServiceConfigurationInfo(
        const std::vector<FKUUID>&, const std::optional<FKUUID>&,
        std::function<void(std::optional<FKDictionary>, FKErrorPtr)> completion) override {
        note("getServiceConfigurationInfo");
        completion(FKDictionary{}, nullptr);
    }
    void switchUserAccountInfo(const std::shared_ptr<const MediaService>&, const FKUUID&,
                               const FKUUID&, std::function<void(FKErrorPtr)> completion) override {
        note("switchUserAccountInfo");
        completion(nullptr);
    }
    void updateAuthRenewalForMediaService(int64_t scope, const std::shared_ptr<const MediaService>&,
                                          const FKDictionary&,
                                          PVDBoolCompletion completion) override {
        note(scope == CRDatabaseScopePrivate ? "renew private" : "renew shared");
        // This is the one operation here that accepts an empty completion; calling an empty
        // std::function would throw.
        if (completion) completion(true, nullptr);
    }
};

// Waits for one answer of an operation.
template <class... T>
class Answer {
  public:
    // The callback keeps a plain pointer to this object, so the Answer must outlive the operation.
    // A further call replaces the values and raises the count.
    std::function<void(T...)> callback() {
        return [this](T... values) {
            std::lock_guard<std::mutex> lock(mu_);
            values_.emplace(std::move(values)...);
            ++calls_;
            // Notifying under the lock means the callback is done with cv_ before the waiting
            // thread can return and destroy the Answer.
            cv_.notify_all();
        };
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate is tested before sleeping, so an answer that arrived earlier, even inside
        // the call that took the callback, is seen at once. After ten seconds without one the
        // result is false.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return values_.has_value(); });
    }
    // The reference points into this object: it lasts as long as the Answer does, and a later
    // callback changes what it shows.
    const std::tuple<T...>& get() {
        EXPECT_TRUE(wait());
        return *values_;
    }
    // Lets a test check that a completion ran exactly once, which the stored values alone cannot
    // show.
    int calls() {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::tuple<T...>> values_;
    int calls_ = 0;
};

// A fake record layer in the process's place, a home manager of the test's own, the daemon's
// suite emptied, and every testing face reset afterwards.
class DataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DomvarTesting::reset();
        FKBackgroundActivitySchedulerTestingReset();
        // A new layer for each test, so the journal, the records and the scripted answers start
        // empty or at their defaults.
        layer_ = std::make_shared<FakeRecordLayer>();
        PVDRecordLayerTesting::setShared(layer_);
        clearSuites();
        device("");
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure. If start() gives up halfway, its run hook is
        // still in place, and clearing it here keeps it from answering the next test's refreshes.
        PVDDataRefreshTesting::setRunHook({});
        PVDDataRefreshTesting::setHomeManager(nullptr);
        PVDRecordLayerTesting::setShared(nullptr);
        clearSuites();
        DomvarTesting::reset();
        FKBackgroundActivitySchedulerTestingReset();
        device("");
    }
    // Called both before and after each test, so neither values left by an earlier test nor those
    // written by this one carry over.
    static void clearSuites() {
        PVDDefaultsManager::sharedManager()->PVDDefaults()->removePersistentDomainForName(
            kProvisaUserDefaultsDomain);
        PVDSettingsDefaults::settingsDefaults()
            ->userSettingsDefaults()
            ->removePersistentDomainForName(kProvisaSettingsDomain);
    }
    // The device's answers (/etc/provisa/device.conf).
    static void device(const std::string& text) {
        // Replaces the whole file, so settings from an earlier call do not add up. Empty text
        // leaves the device with no configured answers.
        Root::root().write("etc/provisa/device.conf", text);
    }
    static FKValue stored(const std::string& key) {
        return PVDDefaultsManager::sharedManager()->objectForDefault(key);
    }
    // A home manager on the store, used by the runs. Home data is complete once the manager
    // has run its first start, which needs this device's speaker in a home; without one it is
    // enough that the homes are known.
    void start(const domvar::StoreState& s, bool firstStart = true) {
        // The home manager's own refresh requests are answered at once while it starts.
        PVDDataRefreshTesting::setRunHook([](const PVDDataRefresh&, PVDBoolCompletion c) {
            // A refresh may be requested without a completion.
            if (c) c(true, nullptr);
        });
        auto started = provisad_testing::startHomeManager(s);
        // ASSERT_ returns from the function it stands in, which is why start() is void. The test
        // body goes on after a failure here unless it checks for one.
        ASSERT_TRUE(started.manager);
        hub_ = started.hub;
        manager_ = started.manager;
        waiter_ = started.waiter;
        if (firstStart) {
            ASSERT_TRUE(waiter_->wait());
        } else {
            // Waits for the list to be known, not for it to have entries, so a store without homes
            // passes as well.
            ASSERT_TRUE(eventually([&] { return manager_->allHomes().has_value(); }));
            DomvarTesting::drain();
        }
        // The hook goes away before the test's manager is installed, so refreshes made by the test
        // body really run, against manager_ and the fake layer.
        PVDDataRefreshTesting::setRunHook({});
        PVDDataRefreshTesting::setHomeManager(manager_);
    }
    // Needs start() to have run, since manager_ is null until then.
    std::shared_ptr<DVHome> home(const char* id = kHome) {
        return manager_->homeWithIdentifier(U(id));
    }
    // Runs a refresh to its answer.
    std::pair<bool, FKErrorPtr> run(PVDDataRefreshReason reason, double delay = 0) {
        Answer<bool, FKErrorPtr> answer;
        PVDDataRefresh::initWithReason(reason, delay)
            ->performRefreshWithCompletion(answer.callback());
        // This copies the answer out of the local Answer, so the returned pair does not depend on
        // it.
        auto [ok, error] = answer.get();
        return {ok, error};
    }

    std::shared_ptr<FakeRecordLayer> layer_;
    std::shared_ptr<PVDomvarhubManager> hub_;
    std::shared_ptr<PVDHomeManager> manager_;
    std::shared_ptr<SyncWaiter> waiter_;
};

}  // namespace data_test
