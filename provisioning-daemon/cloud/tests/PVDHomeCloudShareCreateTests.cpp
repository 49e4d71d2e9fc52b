// Sharing a member's zone with the home owner, in process on the manual clock: a member device
// (account "bob") sets up, repairs and establishes the share through the home framework; the
// owner's device (account "alice", the same process with its configuration switched) accepts the
// invitation the home store carries. One cloud file, one home store.
#include <gtest/gtest.h>

#include <mutex>

#include "CRContainer+PVDCloudDataContainer.h"
#include "PVDHomeCloudShareCreate.h"
#include "ProvisadTestSupport.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRError.h"
#include "cirrak/CirrakTesting.h"
#include "domvar/DVHomeManager.h"
#include "domvar/DomvarStore.h"
#include "domvar/DomvarTesting.h"
#include "provisa/ProvisaConstants.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"

namespace {

const std::string kHome = "40000000-0000-4000-8000-000000000001";
const std::string kAlice = "A0000000-0000-4000-8000-000000000001";  // the owner
const std::string kBob = "B0000000-0000-4000-8000-000000000002";    // a member

using Root = provisad_testing::ProgramRoot;
::testing::Environment* const kRoot =
    ::testing::AddGlobalTestEnvironment(new Root("provisad-share", [](const auto& root) {
        root.write("etc/log.conf", "private_data = 1\nstderr = 0\nfile = 0\n");
    }));

// Holds the outcome of one setup. The callback and the test share ownership, so an answer that
// arrives after the test has returned still writes to live memory. The mutex guards the other
// fields.
struct SetupAnswer {
    std::mutex mutex;
    // A count rather than a flag, so that a second answer to the same setup shows up as 2.
    int answers = 0;
    std::shared_ptr<DVHomeCloudShareResponse> response;
    FKErrorPtr error;
};

// The owner's device: takes the invitations the home store offers it and accepts them.
class OwnerDevice : public DVUserCloudShareManagerDelegate,
                    public std::enable_shared_from_this<OwnerDevice> {
  public:
    void shareManager(const std::shared_ptr<DVUserCloudShareManager>&,
                      const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
                      DVShareInvitationCompletionHandler handler) override {
        {
            // The lock is released before acceptInvitation() is called, because its completion
            // takes the same mutex; a completion run at once on this thread would otherwise
            // deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            invitations.push_back(invitation);
        }
        // The captured shared pointer keeps this device alive until the acceptance has been
        // answered, even if the test has let go of it.
        PVDHomeCloudShareCreate::acceptInvitation(
            invitation, [self = shared_from_this(), handler](
                            bool accepted, std::optional<std::string> token, FKErrorPtr error) {
                {
                    std::lock_guard<std::mutex> lock(self->mutex);
                    self->accepted.push_back(accepted);
                }
                // Called with no lock held. The token's characters travel as raw bytes inside the
                // client info, and a refusal without a token passes null instead.
                handler(accepted,
                        token ? DVUserCloudShareClientInfo::initWithAccountAuthToken(
                                    FKData(token->begin(), token->end()))
                              : nullptr,
                        error);
            });
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<DVHomeCloudShareInvitation>> invitations;
    std::vector<bool> accepted;
};

// Which device the process is depends on two configuration files that beDevice() rewrites. The
// member's manager and share object are built once, as bob; ownerAnswers() switches to alice for a
// while and back. Helpers that prepare or inspect the cloud go straight to the server with an
// explicit caller, so they work whichever device is current. Time moves only when a test advances
// the clock.
class HomeShare : public ::testing::Test {
  protected:
    void SetUp() override {
        // One home, owned by alice, with bob as its other user. The raw string is broken up around
        // each identifier so the constants above can be inserted.
        ASSERT_TRUE(DomvarTesting::loadFixture(
            R"({"status": 0, "homes": [{"id": ")" + kHome + R"(", "name": "Home", "owner": ")" +
            kAlice + R"(", "users": [{"id": ")" + kAlice + R"(", "name": "Alice"}, {"id": ")" +
            kBob + R"(", "name": "Bob"}], "accessories": []}]})"));
        // Ties alice's identifier in the home to her user record name in the cloud. The tests
        // later look for her among the participants by that record name.
        Root::root().write(
            "var/db/domvar/cloud-identities.json",
            "{\"" + kAlice + "\": \"" + CirrakTesting::userRecordName("alice") + "\"}");
        // The configuration has to name bob before the home manager is created below, since the
        // manager stands for the member's device.
        beDevice("bob", kBob);
        CirrakTesting::setJournalEnabled(true);
        CirrakTesting::clearJournal();
        DomvarTesting::reset();
        makeZone();
        member_ = DVHomeManager::initWithOptions(0);
        member_->setDelegate(std::weak_ptr<DVHomeManagerDelegate>(delegate_));
        // Lets the manager deliver its homes first; front() below needs the list to be filled.
        DomvarTesting::drain();
        ASSERT_EQ(member_->homes().size(), 1u);
        share_ = PVDHomeCloudShareCreate::cloudShareForHome(member_->homes().front());
        ASSERT_NE(share_, nullptr);
    }
    void TearDown() override {
        clock_.advance(3600);  // a wait still running ends (without an answer) now
        CirrakTesting::removeFaultRules();
        CirrakTesting::setJournalEnabled(false);
        DomvarTesting::reset();
        // Empties the file so that a setting added by one test, such as a short answer timeout,
        // doesn't carry over to the next.
        Root::root().write("etc/domvar.conf", "");
    }

    // A new zone of bob's with one service record.
    void makeZone() {
        // Counts across all tests of the process, so each call gives a name not used before.
        // count() relies on this to leave out calls that belong to other zones.
        static int zones = 0;
        // Replaces the zone the fixture works on. A test may call this again to start over with a
        // zone that has no share, as the table of participation states does.
        zone_ = CRRecordZoneID("Services" + std::to_string(++zones), CRCurrentUserDefaultName);
        cirrak::ItemErrors items;
        std::vector<CRRecordZoneID> saved, deleted;
        // Done on the server directly, so the preparation doesn't depend on the record operations
        // of the daemon.
        ASSERT_EQ(CirrakTesting::server()->modifyZones(caller("bob"), CRDatabaseScopePrivate,
                                                       {zone_}, {}, &saved, &deleted, &items),
                  nullptr);
        // Kept in the fixture because setup() takes a record, and the zone to share follows from
        // it.
        record_ = CRRecord::initWithRecordType(PVServiceAccountRecordType,
                                               CRRecordID("service-1", zone_));
        record_->setObject(MediaServiceIdentifier, FKValue("S1"));
        ASSERT_EQ(CirrakTesting::saveRecord(PVDCirrakContainerID(), "bob", CRDatabaseScopePrivate,
                                            record_),
                  nullptr);
    }
    // Which device this process is now: its cloud account and its home user.
    void beDevice(const std::string& account, const std::string& user,
                  const std::string& extra = "") {
        // Both files are written whole. Any extra home settings therefore last only until the next
        // switch of device, including the switch back at the end of ownerAnswers().
        Root::root().write("etc/cirrak.conf",
                           "account = " + account + "\ndevice = " + account + "-tv\n");
        Root::root().write("etc/domvar.conf", "current_user = " + user + "\n" + extra);
    }
    // Names the account explicitly, so a request can be made as alice while the configuration says
    // bob, and the other way round.
    cirrak::Caller caller(const std::string& account) const {
        return cirrak::Caller{PVDCirrakContainerID(), 1, account, account + "-tv", "tests"};
    }
    // The zone's share as the member sees it.
    CRSharePtr storedShare() {
        std::map<CRRecordID, CRRecordPtr> out;
        cirrak::ItemErrors items;
        // The share's record ID is derived from the zone by building a temporary share, so no
        // earlier reference to the stored one is needed.
        CirrakTesting::server()->fetchRecords(caller("bob"), CRDatabaseScopePrivate,
                                              {CRShare(zone_).recordID()}, &out, &items);
        // Null means that nothing was found or that the record isn't a share; the tests assert on
        // it before use.
        return out.empty() ? nullptr : std::dynamic_pointer_cast<CRShare>(out.begin()->second);
    }
    // Saves the zone's share as bob with alice at this permission; accepted by alice if asked.
    void shareWithAlice(int64_t permission, bool accept, const std::string& third = {}) {
        auto share = CRShare::initWithRecordZoneID(zone_);
        auto p = CRShareParticipant::participantWithUserRecordName(
            CirrakTesting::userRecordName("alice"));
        p->setPermission(permission);
        share->addParticipant(p);
        // An optional extra participant. Together with bob, who owns the zone, and alice, this
        // makes three.
        if (!third.empty()) {
            auto q = CRShareParticipant::participantWithUserRecordName(
                CirrakTesting::userRecordName(third));
            share->addParticipant(q);
        }
        cirrak::ModifyRequest request;
        request.save = {share};
        cirrak::ModifyResult result;
        cirrak::ItemErrors items;
        ASSERT_EQ(CirrakTesting::server()->modifyRecords(caller("bob"), CRDatabaseScopePrivate,
                                                         request, &result, &items),
                  nullptr);
        ASSERT_FALSE(result.perRecord.empty());
        // The URL and the invitation token are read from the share the server returned, not from
        // the local object that was sent.
        auto saved = std::dynamic_pointer_cast<CRShare>(result.perRecord.front().first);
        ASSERT_NE(saved, nullptr);
        if (!accept) return;
        // Tokens belong to single participants, so alice's own has to be picked out; another
        // participant's wouldn't be hers to use.
        std::string token;
        for (const auto& q : saved->participants())
            if (q->userRecordName() == CirrakTesting::userRecordName("alice"))
                token = q->invitationToken();
        CRShareMetadataPtr metadata;
        // Accepting takes two steps, both as alice: the URL and token are exchanged for metadata,
        // and the metadata is then accepted.
        ASSERT_EQ(
            CirrakTesting::server()->shareMetadata(caller("alice"), saved->URL(), token, &metadata),
            nullptr);
        CRSharePtr accepted;
        ASSERT_EQ(CirrakTesting::server()->acceptShare(caller("alice"), *metadata, &accepted),
                  nullptr);
    }

    std::shared_ptr<SetupAnswer> setup(const CRRecordPtr& record) {
        auto s = std::make_shared<SetupAnswer>();
        share_->setupShareForHomeParticipant(
            record, [s](std::shared_ptr<DVHomeCloudShareResponse> response, FKErrorPtr error) {
                std::lock_guard<std::mutex> lock(s->mutex);
                ++s->answers;
                s->response = std::move(response);
                s->error = std::move(error);
            });
        // Runs the work that needs no passing of time. Afterwards the setup may be answered, or
        // may still be waiting for the owner, in which case the count of answers is 0.
        clock_.settle();
        return s;
    }
    // The calls of `kind` naming the test's zone (work another test left running names its own).
    size_t count(const std::string& kind) const {
        size_t n = 0;
        for (const auto& e : provisad_testing::journalNaming(zone_.zoneName())) n += e.kind == kind;
        return n;
    }
    // The owner's device takes the invitation now: its home manager is registered for the
    // daemon's container and its configuration names alice.
    std::shared_ptr<OwnerDevice> ownerAnswers() {
        // The order matters: alice's configuration first, then a manager created under it, then
        // the delegate, and the registration last, so that an invitation offered on registering
        // finds a delegate to take it.
        beDevice("alice", kAlice);
        auto owner = std::make_shared<OwnerDevice>();
        ownerManager_ = DVHomeManager::initWithOptions(0);
        ownerManager_->userCloudShareManager()->setDelegate(owner);
        ownerManager_->setDelegate(std::weak_ptr<DVHomeManagerDelegate>(delegate_));
        DomvarTesting::drain();
        ownerManager_->userCloudShareManager()->registerForContainerIDs({PVDCirrakContainerID()},
                                                                        nullptr);
        // Delivery by the home framework and the daemon's own work take turns: the invitation has
        // to reach the delegate, the acceptance has to run, and its answer has to go back. Hence a
        // drain on each side of settle().
        DomvarTesting::drain();
        clock_.settle();
        DomvarTesting::drain();
        // Back to bob only now, because the acceptance above has to run under alice's cloud
        // account.
        beDevice("bob", kBob);
        return owner;
    }

    // Declared first and so destroyed last: the managers and the share object below go away while
    // the clock and the log capture still exist.
    ManualClock clock_;
    LogCapture log_;
    CRRecordZoneID zone_;
    CRRecordPtr record_;
    // The managers are given only a weak pointer, so the fixture has to keep the delegate alive.
    std::shared_ptr<DVHomeManagerDelegate> delegate_ = std::make_shared<DVHomeManagerDelegate>();
    std::shared_ptr<DVHomeManager> member_, ownerManager_;
    std::shared_ptr<PVDHomeCloudShareCreate> share_;
};

}  // namespace

TEST_F(HomeShare, AZoneWithoutAShareIsSharedAndTheOwnersDeviceAcceptsIt) {
    auto s = setup(record_);
    EXPECT_TRUE(log_.contains("Share has underlying error of CRErrorUnknownItem"));
    // The share is saved with alice as a read-write participant and the invitation is out.
    auto stored = storedShare();
    ASSERT_NE(stored, nullptr);
    // Both conditions must hold for the same participant. Finding alice with one permission and
    // somebody else with read-write isn't enough.
    bool aliceReadWrite = false;
    for (const auto& p : stored->participants())
        aliceReadWrite |= p->userRecordName() == CirrakTesting::userRecordName("alice") &&
                          p->permission() == CRShareParticipantPermissionReadWrite;
    EXPECT_TRUE(aliceReadWrite);
    EXPECT_TRUE(
        DomvarTesting::journalContains("establishShareWithHomeOwner " + kHome + " readWrite"));
    // Saving the share and sending the invitation don't complete the setup; it stays open until
    // the owner's side has responded.
    EXPECT_EQ(s->answers, 0) << "waiting for the owner's devices";

    auto owner = ownerAnswers();
    {
        std::lock_guard<std::mutex> lock(owner->mutex);
        ASSERT_EQ(owner->invitations.size(), 1u);
        EXPECT_EQ(owner->accepted, std::vector<bool>{true});
        const auto& invitation = owner->invitations.front();
        EXPECT_EQ(invitation->containerID(), PVDCirrakContainerID());
        EXPECT_EQ(invitation->shareURL(), stored->URL());
        EXPECT_EQ(invitation->user(), FKUUID::initWithUUIDString(kAlice));
        EXPECT_EQ(invitation->fromUser(), FKUUID::initWithUUIDString(kBob));
        // The token is turned into text to search for it: a printed invitation must not reveal it.
        EXPECT_EQ(invitation->description().find(std::string(invitation->shareToken().begin(),
                                                             invitation->shareToken().end())),
                  std::string::npos);
    }
    // Gives the waiting member one second of manual time in which to receive the owner's answer.
    clock_.advance(1);
    std::lock_guard<std::mutex> lock(s->mutex);
    ASSERT_EQ(s->answers, 1);
    EXPECT_EQ(s->error, nullptr);
    ASSERT_NE(s->response, nullptr);
    ASSERT_NE(s->response->clientInfo(), nullptr);
    // The reverse of what the owner's delegate did: the bytes become text again, and that text has
    // to parse as a UUID.
    std::string token(s->response->clientInfo()->accountAuthToken().begin(),
                      s->response->clientInfo()->accountAuthToken().end());
    EXPECT_TRUE(FKUUID::initWithUUIDString(token).has_value()) << token;
    // alice now reaches bob's zone through her shared database.
    std::map<CRRecordID, CRRecordPtr> out;
    cirrak::ItemErrors items;
    // Seen from alice's account the zone belongs to bob, so its ID carries his user record name
    // instead of the current-user default used when it was created.
    CRRecordZoneID sharedZone(zone_.zoneName(), CirrakTesting::userRecordName("bob"));
    CirrakTesting::server()->fetchRecords(caller("alice"), CRDatabaseScopeShared,
                                          {CRRecordID("service-1", sharedZone)}, &out, &items);
    EXPECT_EQ(out.size(), 1u);
}

TEST_F(HomeShare, EachStateOfTheOwnersParticipationIsRepairedAsItNeeds) {
    struct Case {
        const char* what;
        int64_t permission;
        bool accepted;
        // Expected as exactly one record change in the journal, or none.
        bool saves;        // the share is saved (again)
        bool establishes;  // the home framework is asked
    };
    // Read-only is the one state that is raised and saved, and even though alice had accepted it
    // she is invited again. No permission is not raised here: like an unaccepted read-write it
    // leads to an invitation without a save. Only accepted read-write ends with no call at all.
    const Case cases[] = {
        {"accepted read-write: nothing to do", CRShareParticipantPermissionReadWrite, true, false,
         false},
        {"read-only: raised and saved", CRShareParticipantPermissionReadOnly, true, true, true},
        {"read-write not accepted: invited again", CRShareParticipantPermissionReadWrite, false,
         false, true},
        {"no permission: invited like an unaccepted one", CRShareParticipantPermissionNone, false,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own zone, so the share of one row can't influence the next.
        makeZone();
        shareWithAlice(c.permission, c.accepted);
        // Cleared after the share has been prepared, so that the count below covers only what the
        // setup itself does.
        CirrakTesting::clearJournal();
        DomvarTesting::reset();
        // A refusal ends the setup at once, with no owner's device and no moving of the clock. Its
        // code also shows that the framework was really asked and its error handed through.
        DomvarTesting::refuseCall(
            "establishShareWithHomeOwner",
            FKError::make(domvar::DVErrorDomain, domvar::DVErrorRefused, "refused"));
        auto s = setup(record_);
        std::lock_guard<std::mutex> lock(s->mutex);
        EXPECT_EQ(s->answers, 1);
        EXPECT_EQ(count("modifyRecords"), c.saves ? 1u : 0u);
        EXPECT_EQ(
            DomvarTesting::journalContains("establishShareWithHomeOwner " + kHome + " readWrite"),
            c.establishes);
        if (c.establishes) {
            EXPECT_EQ(s->error ? s->error->code() : 0, domvar::DVErrorRefused);
        } else {
            // Nothing to do is reported as success without a response: both values are null.
            EXPECT_EQ(s->error, nullptr);
            EXPECT_EQ(s->response, nullptr);
            // The log capture covers the whole test, but only the first row reaches this branch,
            // so the message can't stem from an earlier row.
            EXPECT_TRUE(log_.contains(
                "All Participants in share have accepted with permission read/write"));
        }
        if (c.saves) {
            auto stored = storedShare();
            ASSERT_NE(stored, nullptr);
            // For the read-only row this shows that the save carried the raised permission, not
            // just that a save took place.
            for (const auto& p : stored->participants()) {
                if (p->userRecordName() == CirrakTesting::userRecordName("alice")) {
                    EXPECT_EQ(p->permission(), CRShareParticipantPermissionReadWrite);
                }
            }
        }
    }
}

TEST_F(HomeShare, RefusesWhatItCannotShare) {
    // A third participant.
    shareWithAlice(CRShareParticipantPermissionReadWrite, false, "carol");
    CirrakTesting::clearJournal();
    auto s = setup(record_);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        ASSERT_EQ(s->answers, 1);
        // Bob, alice and carol make three participants. The setup has to stop there, without
        // changing the share, as the count of zero record changes below confirms.
        EXPECT_TRUE(CRErrorIsCode(s->error, CRErrorTooManyParticipants));
        EXPECT_TRUE(s->error->userInfo().empty());
    }
    EXPECT_EQ(count("modifyRecords"), 0u);
    EXPECT_TRUE(log_.contains("Unexpected number of participants on share: 3"));

    // Only service and default-service records are shared.
    auto placeholder = CRRecord::initWithRecordType("Placeholder", CRRecordID("p", zone_));
    auto refused = setup(placeholder);
    {
        std::lock_guard<std::mutex> lock(refused->mutex);
        ASSERT_EQ(refused->answers, 1);
        EXPECT_EQ(refused->error->domain(), PVErrorDomain);
        EXPECT_EQ(refused->error->code(), PVErrorInvalidArgument);
    }
    auto defaultService =
        CRRecord::initWithRecordType(PVDefaultServiceRecordType, CRRecordID("d", zone_));
    // Were the setup to get as far as the home framework, this refusal would end it without an
    // owner's device.
    DomvarTesting::refuseCall(
        "establishShareWithHomeOwner",
        FKError::make(domvar::DVErrorDomain, domvar::DVErrorRefused, "refused"));
    auto taken = setup(defaultService);
    std::lock_guard<std::mutex> lock(taken->mutex);
    EXPECT_EQ(taken->answers, 1);
    // The zone still carries the share with three participants, so this setup fails as well. What
    // counts is the domain: an argument error would mean the record type had been turned away.
    EXPECT_NE(taken->error->domain(), PVErrorDomain) << "taken for setup";

    EXPECT_EQ(PVDHomeCloudShareCreate::cloudShareForHome(nullptr), nullptr);
}

TEST_F(HomeShare, WithoutAnAnswerTheEstablishTimesOut) {
    // The extra line shortens the wait for the owner to five seconds, although the member's
    // manager already exists.
    beDevice("bob", kBob, "share_answer_timeout = 5\n");
    auto s = setup(record_);
    // At 4.9 seconds the setup must still be open. Another 0.2 brings the total to 5.1, just past
    // the limit, and the error must then have arrived.
    clock_.advance(4.9);
    EXPECT_EQ(s->answers, 0);
    clock_.advance(0.2);
    std::lock_guard<std::mutex> lock(s->mutex);
    ASSERT_EQ(s->answers, 1);
    ASSERT_NE(s->error, nullptr);
    EXPECT_EQ(s->error->domain(), domvar::DVErrorDomain);
    EXPECT_EQ(s->error->code(), 8);
    EXPECT_TRUE(log_.containsFragment("Failed to establish share with owner"));
}

TEST_F(HomeShare, TheOwnersDeviceTakesOnlyInvitationsOfItsOwnContainer) {
    struct Case {
        const char* what;
        std::string container;
        std::string url;
        bool accepted;
        std::string domain;
    };
    // The rows fail at different points. Another container and a missing URL are refused with the
    // daemon's own error domain, whereas the unknown share has an acceptable container and URL and
    // fails with a cloud error.
    const Case cases[] = {
        {"another container", "iCloud.com.example.other", "https://share.example/x", false,
         PVErrorDomain},
        {"an unknown share", PVDCirrakContainerID(), "cirrak://share/nothing", false,
         CRErrorDomain},
        {"no share URL", PVDCirrakContainerID(), "", false, PVErrorDomain},
    };
    // Invitations are taken by the owner, so the process has to be alice's device here.
    beDevice("alice", kAlice);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CirrakTesting::clearJournal();
        // Built by hand instead of coming from the home store, so container and URL can be set
        // freely. The token is a recognisable word that the last check searches for.
        auto invitation = std::make_shared<DVHomeCloudShareInvitation>(
            FKUUID::UUID(), c.container, FKUUID::initWithUUIDString(kHome),
            FKData{'s', 'e', 'c', 'r', 'e', 't'});
        invitation->setShareURL(c.url);
        std::mutex mutex;
        int answers = 0;
        // Starts as true so that the false expected below must have been written by the callback.
        bool accepted = true;
        FKErrorPtr error;
        PVDHomeCloudShareCreate::acceptInvitation(
            invitation, [&](bool a, std::optional<std::string> token, FKErrorPtr e) {
                std::lock_guard<std::mutex> lock(mutex);
                ++answers;
                accepted = a;
                error = e;
                EXPECT_FALSE(token.has_value());
            });
        // The callback refers to locals of this iteration, so it has to run before the iteration
        // ends; this call gives it the chance to.
        clock_.settle();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(answers, 1);
        EXPECT_FALSE(accepted);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), c.domain);
        // Only this row is held to making no cloud calls: a foreign container has to be turned
        // away before its share is looked up.
        if (c.container != PVDCirrakContainerID()) {
            EXPECT_EQ(error->code(), PVErrorInvalidArgument);
            // Another test's background work may still write to the journal, but makes
            // neither of these calls.
            for (const auto& call : CirrakTesting::journal())
                EXPECT_TRUE(call.kind != "fetchShareMetadata" && call.kind != "acceptShares")
                    << "nothing fetched or accepted";
        }
    }
    // Checks the messages of all three rows together: whichever way an invitation is refused, its
    // token must not appear in the log.
    for (const auto& m : log_.messages()) EXPECT_EQ(m.find("secret"), std::string::npos) << m;
}
