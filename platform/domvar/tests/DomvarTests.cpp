/*
 * Tests the home store and the objects that answer from it, from parsing up to the callbacks a
 * manager delivers. The parser tests work on text in memory. The others write a fixture into a
 * temporary device root, start a manager with a recording delegate, change the store and compare
 * the recorded lines. Changes come through modifyStore, a rewritten fixture, an object's own
 * method or the command line tool in a child process. Test controls such as held delivery and
 * refused calls are shared by the whole process, so they are reset around each test.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "DomvarTestSupport.h"
#include "domvar/DomvarStore.h"
#include "fundra/FKFileManager.h"
#include "system/LogTesting.h"

using namespace domvar;

namespace {

// The fixture contains all of these except kOther and kBob, which tests use for records that are
// added later or must be absent.
constexpr const char* kHome = "11111111-1111-1111-1111-111111111111";
constexpr const char* kOther = "22222222-2222-2222-2222-222222222222";
constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";
constexpr const char* kBob = "AAAAAAAA-0000-0000-0000-000000000002";
constexpr const char* kSpeaker = "BBBBBBBB-0000-0000-0000-000000000001";
constexpr const char* kEndpoint = "BBBBBBBB-0000-0000-0000-000000000002";

// The status is pasted in as a bare JSON number. Nothing else varies, so loading fixture("16")
// over fixture() changes only the status and should bring exactly one callback, "status 16".
std::string fixture(const std::string& status = "0") {
    return std::string(R"({"status": )") + status + R"(, "currentAccessory": ")" + kSpeaker +
           R"(", "currentUser": ")" + kAda + R"(",
      "homes": [{"id": ")" +
           kHome + R"(", "name": "Home", "multiUserEnabled": false, "owner": ")" + kAda + R"(",
                 "users": [{"id": ")" +
           kAda + R"(", "name": "Ada", "settings": {"root.media.allow": true},
                            "listeningHistory": [")" +
           kSpeaker + R"("]}],
                 "accessories": [{"id": ")" +
           kSpeaker + R"(", "name": "Speaker", "category": "speaker",
                                  "preferredMediaUser": ")" +
           kAda + R"(", "preferredUserSelectionType": 1},
                                 {"id": ")" +
           kEndpoint + R"(", "name": "Endpoint", "category": "endpoint"}]}]})";
}

class DomvarManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drops fates and journal entries and ends any held delivery before the manager exists.
        // The fixture must then be written before the manager starts, because the first callbacks
        // are expected to describe it.
        DomvarTesting::reset();
        ASSERT_TRUE(DomvarTesting::loadFixture(fixture()));
        recorder_ = std::make_shared<Recorder>();
        manager_ = startManager(recorder_);
    }
    void TearDown() override { DomvarTesting::reset(); }

    // Applies a change through the tool's path and returns the callbacks it brought.
    std::vector<std::string> change(const std::function<bool(StoreState&)>& f) {
        // Cleared first, so the result holds only the callbacks of this change. reloadNow does not
        // return until the graph's queue has settled, so the list is complete when it is read.
        recorder_->clear();
        FKErrorPtr e;
        EXPECT_TRUE(modifyStore(f, &e)) << (e ? e->localizedDescription() : "");
        DomvarTesting::reloadNow();
        return recorder_->lines();
    }
    std::shared_ptr<DVHome> home() { return manager_->homes().at(0); }

    // Built before SetUp runs, so the store is written under the temporary root. It is declared
    // first and therefore destroyed last, after the manager and the recorder.
    FKTemporaryDeviceRoot root_{"domvar-test"};
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<DVHomeManager> manager_;
};

// Dereferences the result unchecked, so it is meant only for the well-formed constants above.
FKUUID U(const char* s) {
    return *FKUUID::initWithUUIDString(s);
}

}  // namespace

TEST(DomvarStore, ParsesWhatItWritesAndRefusesMalformedStores) {
    FKErrorPtr e;
    auto text = fixture();
    auto state = parseStore(text.data(), text.size(), &e);
    ASSERT_TRUE(state) << e->localizedDescription();
    ASSERT_EQ(state->homes.size(), 1u);
    EXPECT_EQ(state->homes[0].accessories[0].category, AccessoryCategory::Speaker);
    auto again = serializeStore(*state);
    auto reparsed = parseStore(again.data(), again.size(), &e);
    ASSERT_TRUE(reparsed);
    // Compares the parsed states, not the texts, so the serializer is free to lay the JSON out
    // differently from the fixture.
    EXPECT_EQ(*reparsed, *state);

    std::string deep(200, '[');
    struct Case {
        const char* what;
        std::string text;
    };
    // Each case must be refused with an error in DVErrorDomain. The wording is left to the next
    // test, which compares the messages exactly.
    for (const Case& c : {Case{"not JSON", "{"}, Case{"not an object", "[1]"},
                          Case{"too deep", R"({"homes": )" + deep},
                          Case{"bad UUID", R"({"homes": [{"id": "nope"}]})"},
                          Case{"home twice", std::string(R"({"homes": [{"id": ")") + kHome +
                                                 R"("}, {"id": ")" + kHome + R"("}]})"},
                          Case{"bad category", std::string(R"({"homes": [{"id": ")") + kHome +
                                                   R"(", "accessories": [{"id": ")" + kSpeaker +
                                                   R"(", "category": "toaster"}]}]})"},
                          Case{"status text", R"({"status": "ready"})"},
                          Case{"setting object", std::string(R"({"homes": [{"id": ")") + kHome +
                                                     R"(", "users": [{"id": ")" + kAda +
                                                     R"(", "settings": {"a": {}}}]}]})"},
                          Case{"too large", std::string(kMaxStoreBytes + 1, ' ')}}) {
        SCOPED_TRACE(c.what);
        FKErrorPtr err;
        EXPECT_FALSE(parseStore(c.text.data(), c.text.size(), &err));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->domain(), DVErrorDomain);
    }
}

// Each list of records (homes, their users and accessories, invitations) is refused with the
// problem it has: not an array, too long, an identifier twice, or an entry that does not read.
TEST(DomvarStore, RecordListsNameTheirProblem) {
    // Left without its closing brace, so that a case can append a "users" or "accessories" list
    // before closing it. The user below is a complete object.
    const std::string home = std::string(R"({"id": ")") + kHome + R"(")";
    const std::string ada = std::string(R"({"id": ")") + kAda + R"("})";
    std::string manyHomes;
    // The loop runs one step past the limit and yields kMaxHomes + 1 entries. They are empty
    // objects without identifiers, yet the expected problem is the count, so the length has to be
    // checked before the entries are read.
    for (size_t i = 0; i <= kMaxHomes; ++i) manyHomes += (i ? ", " : "") + std::string("{}");
    struct Case {
        std::string text, problem;
    };
    for (const Case& c : {
             Case{R"({"homes": {}})", "\"homes\" is not an array"},
             Case{R"({"homes": [)" + manyHomes + "]}", "too many entries in \"homes\""},
             Case{R"({"homes": [)" + home + "}, " + home + "}]}", "a home appears twice"},
             Case{R"({"homes": [)" + home + R"(, "users": 3}]})", "\"users\" is not an array"},
             Case{R"({"homes": [)" + home + R"(, "users": [)" + ada + ", " + ada + "]}]}",
                  "a user appears twice in a home"},
             Case{R"({"homes": [)" + home + R"(, "users": [)" + ada + R"(], "accessories": [)" +
                      ada + "]}]}",
                  "an identifier appears twice in a home"},
             Case{R"({"invitations": "x"})", "\"invitations\" is not an array"},
             Case{R"({"invitations": [{"id": ")" + std::string(kHome) +
                      R"(", "container": "c", "state": "lost"}]})",
                  "unknown invitation state \"lost\""},
         }) {
        SCOPED_TRACE(c.text);
        FKErrorPtr err;
        EXPECT_FALSE(parseStore(c.text.data(), c.text.size(), &err));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->localizedDescription(), "The home store is malformed: " + c.problem);
    }
    // Missing lists are empty.
    const std::string bare = std::string(R"({"homes": [)") + home + "}]}";
    FKErrorPtr err;
    auto state = parseStore(bare.data(), bare.size(), &err);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->homes.size(), 1u);
    EXPECT_TRUE(state->homes[0].users.empty());
    EXPECT_TRUE(state->homes[0].accessories.empty());
    EXPECT_TRUE(state->invitations.empty());
}

TEST_F(DomvarManagerTest, ReportsHomesThenStatusAndAnswersFromTheStore) {
    // The recorder was not cleared after the start, so these are the manager's first callbacks,
    // and their order is part of the check.
    EXPECT_EQ(recorder_->lines(), (std::vector<std::string>{"homes 1", "status 0"}));
    auto acc = manager_->currentAccessory();
    ASSERT_TRUE(acc);
    EXPECT_TRUE(acc->isCaldra());
    // Compares pointers: the home reached through the accessory must be the same object the
    // manager lists. The check on the listening history below does the same for an accessory.
    EXPECT_EQ(acc->home(), home()) << "objects keep their identity";
    EXPECT_EQ(acc->preferredMediaUser()->name(), "Ada");
    EXPECT_TRUE(home()->isCurrentUserHomeOwner());
    EXPECT_TRUE(home()->hasAccessoryTypeCaldra());
    EXPECT_TRUE(acc->isPartOfHome(home()));
    EXPECT_TRUE(home()->accessoryWithUniqueIdentifier(U(kEndpoint))->isEndpoint());
    auto ada = home()->userWithIdentifier(U(kAda));
    ASSERT_TRUE(ada);
    EXPECT_EQ(ada->userListeningHistoryUpdateControlForHome(home())->accessories().at(0), acc);
    auto root = ada->userSettingsForHome(home())->settings()->rootGroup();
    // The single setting "root.media.allow" falls into one group for "root", and the setting
    // inside it keeps the whole key path.
    ASSERT_EQ(root->groups().size(), 1u);
    EXPECT_EQ(root->groups()[0]->settings()[0]->keyPath(), "root.media.allow");
    EXPECT_FALSE(home()->userIdentifierBelongsInHome(U(kBob)));
    // 0x12 has two bits set, 0x10 and 0x02, so two names are expected, joined by a bar.
    EXPECT_EQ(DVHomeManagerStatusToString(0x12), "CloudSyncing | DataMigrating");
}

// Every case works on the store the previous one left behind, so their order matters. "user
// removed" takes away the Bob added by the first case, and "home removed permanently" takes away
// the home added just before it.
TEST_F(DomvarManagerTest, TurnsEachStoreChangeIntoItsCallbacks) {
    auto h = home();
    // Homes, accessories, users and settings each report to their own delegate, so the recorder is
    // set on every one of them. They hold it weakly; the test class keeps it alive.
    h->setDelegate(recorder_);
    auto acc = manager_->currentAccessory();
    acc->setDelegate(recorder_);
    auto ada = h->userWithIdentifier(U(kAda));
    ada->setDelegate(recorder_);
    ada->userSettingsForHome(h)->settings()->setDelegate(recorder_);

    struct Case {
        const char* what;
        std::function<bool(StoreState&)> change;
        std::vector<std::string> callbacks;
    };
    const std::vector<Case> cases = {
        {"user added",
         [](StoreState& s) {
             s.homes[0].users.push_back(UserRecord{U(kBob), "Bob", {}, std::nullopt});
             return true;
         },
         {"addUser Bob"}},
        {"setting changed",
         [](StoreState& s) {
             s.homes[0].users[0].settings["root.media.allow"] = FKValue(false);
             return true;
         },
         {"setting root.media.allow"}},
        {"listening history",
         [](StoreState& s) {
             // The history grows from the speaker alone to the speaker and the endpoint. Both are
             // accessories of this home, so the control lists 2.
             s.homes[0].users[0].listeningHistory->push_back(U(kEndpoint));
             return true;
         },
         {"listening Ada 2"}},
        {"preferred user cleared",
         [](StoreState& s) {
             s.homes[0].accessories[0].preferredMediaUser.reset();
             s.homes[0].accessories[0].preferredUserSelectionType = 0;
             return true;
         },
         {"preferred none 0"}},
        {"accessory added",
         [](StoreState& s) {
             s.homes[0].accessories.push_back(AccessoryRecord{
                 FKUUID::UUID(), "Lamp", AccessoryCategory::Other, std::nullopt, 0});
             return true;
         },
         {"addAccessory Lamp"}},
        {"multi-user on",
         [](StoreState& s) {
             s.homes[0].multiUserEnabled = true;
             return true;
         },
         {"multiUser on"}},
        {"endpoint activated",
         [](StoreState& s) {
             s.endpoints.push_back(U(kEndpoint));
             return true;
         },
         {std::string("activate ") + kEndpoint}},
        {"status bit 0x10",
         [](StoreState& s) {
             // The recorder prints the status in decimal, so 0x10 appears as 16.
             s.status = 0x10;
             return true;
         },
         {"status 16"}},
        {"user removed",
         [](StoreState& s) {
             s.homes[0].users.pop_back();
             return true;
         },
         {std::string("removeUser ") + kBob}},
        {"home added",
         [](StoreState& s) {
             // Adding a home is expected to bring two callbacks, the one for the home itself first
             // and then the one for the changed list.
             s.homes.push_back(HomeRecord{U(kOther), "Cabin", false, std::nullopt, {}, {}});
             return true;
         },
         {"addHome Cabin", "homes 2"}},
        {"home removed permanently",
         [](StoreState& s) {
             s.homes.pop_back();
             // The expected callbacks are those of an ordinary removal. That it was permanent is
             // checked after the loop, by asking the manager.
             s.removedPermanently.push_back(U(kOther));
             return true;
         },
         {std::string("removeHome ") + kOther, "homes 1"}},
        {"nothing changed", [](StoreState&) { return true; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(change(c.change), c.callbacks);
    }
    EXPECT_TRUE(manager_->isHomeRemovedPermanently(U(kOther)));
    EXPECT_EQ(manager_->activeEndpointIdentifiers(), std::vector<FKUUID>{U(kEndpoint)});
}

TEST_F(DomvarManagerTest, AMalformedStoreKeepsTheLastGoodStateAndIsLoggedOnce) {
    LogCapture capture;
    // The second argument turns checking off, so that text which does not parse can reach the
    // store file at all.
    ASSERT_TRUE(DomvarTesting::loadFixture("{ not json", true));
    DomvarTesting::reloadNow();
    // Reloads the same bad text a second time; the count below shows that the repeat is not logged
    // again.
    DomvarTesting::reloadNow();
    EXPECT_EQ(home()->name(), "Home");
    EXPECT_EQ(manager_->status(), 0u);
    size_t logged = 0;
    for (const auto& r : capture.records())
        if (r.message.find("keeping the last good state") != std::string::npos) ++logged;
    EXPECT_EQ(logged, 1u);
    recorder_->clear();
    // A good store is compared with the last good state, not with the malformed text between them.
    // Only the status differs from that state, so the homes are not reported again.
    ASSERT_TRUE(DomvarTesting::loadFixture(fixture("16")));
    DomvarTesting::reloadNow();
    EXPECT_EQ(recorder_->lines(), std::vector<std::string>{"status 16"});
}

TEST_F(DomvarManagerTest, WritesReachEveryManagerThroughTheStore) {
    auto otherRecorder = std::make_shared<Recorder>();
    auto other = startManager(otherRecorder);
    other->currentAccessory()->setDelegate(otherRecorder);

    // Tells "no answer yet" from "answered without an error": the outer optional is filled once
    // the completion has run, and the error inside is null on success.
    std::optional<FKErrorPtr> result;
    std::mutex mu;
    std::condition_variable cv;
    manager_->currentAccessory()->updatePreferredMediaUser(std::nullopt, 0, [&](FKErrorPtr e) {
        std::lock_guard<std::mutex> lock(mu);
        result = e;
        cv.notify_all();
    });
    {
        // The completion runs on the graph's queue, so the test waits for it under the same mutex.
        // The limit turns a lost answer into a failure instead of a hang.
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return result.has_value(); }));
    }
    EXPECT_FALSE(*result);
    // The other manager learns of it from the file watch alone.
    EXPECT_TRUE(otherRecorder->waitFor("preferred none 0"));
    EXPECT_TRUE(DomvarTesting::journalContains(std::string("updatePreferredMediaUser ") + kSpeaker +
                                               " none 0"));
}

TEST_F(DomvarManagerTest, ChangesByAnotherProcessArriveThroughTheFileWatch) {
    // The recorder must be the home's delegate before the child starts, or the callback could come
    // too early to be recorded.
    home()->setDelegate(recorder_);
    pid_t pid = fork();
    if (pid == 0) {
        execl(DOMVARCTL_PROGRAM, "domvarctl", "set",
              (std::string("homes/") + kHome + "/multiUserEnabled").c_str(), "true", nullptr);
        // Reached only if the tool could not be started. _exit leaves the child without running
        // the exit handlers it copied from the test process, and 127 makes the status check below
        // fail.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // There is no reloadNow here, so only the file watch can bring this callback.
    EXPECT_TRUE(recorder_->waitFor("multiUser on"));
}

TEST_F(DomvarManagerTest, RefusedIgnoredAndHeldCalls) {
    // A null error makes refuseCall supply its own, with the code DVErrorRefused that is checked
    // below.
    DomvarTesting::refuseCall("registerForContainerIDs", nullptr);
    DomvarTesting::ignoreCall("updatePreferredMediaUser");
    std::mutex mu;
    std::condition_variable cv;
    FKErrorPtr registered;
    bool answered = false, updated = false;
    manager_->userCloudShareManager()->registerForContainerIDs({"com.x"}, [&](FKErrorPtr e) {
        std::lock_guard<std::mutex> lock(mu);
        registered = e;
        answered = true;
        cv.notify_all();
    });
    manager_->currentAccessory()->updatePreferredMediaUser(std::nullopt, 0,
                                                           [&](FKErrorPtr) { updated = true; });
    // Work queued by the two calls has run after this. A completion wrongly queued for the ignored
    // call would have set updated by now, so the check that it is false means something.
    DomvarTesting::drain();
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered; }));
    }
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->code(), DVErrorRefused);
    EXPECT_TRUE(manager_->userCloudShareManager()->registeredContainers().empty());
    EXPECT_FALSE(updated);
    EXPECT_TRUE(manager_->currentAccessory()->preferredMediaUser())
        << "an ignored write changes nothing";

    // Held callbacks are stored away instead of being queued, so draining the queue cannot deliver
    // them. The reload still replaces the state, which is why the status reads 16 while the
    // recorder is empty.
    DomvarTesting::holdDelivery();
    recorder_->clear();
    ASSERT_TRUE(DomvarTesting::loadFixture(fixture("16")));
    DomvarTesting::reloadNow();
    EXPECT_TRUE(recorder_->lines().empty());
    EXPECT_EQ(manager_->status(), 16u) << "the state moves on while callbacks are held";
    DomvarTesting::releaseDelivery();
    DomvarTesting::drain();
    EXPECT_EQ(recorder_->lines(), std::vector<std::string>{"status 16"});
}

// A callback made while released ones still wait on the queue (the queue was busy when the
// release came) comes after them, not ahead of them.
TEST_F(DomvarManagerTest, ACallbackMadeWhileReleasedOnesWaitComesAfterThem) {
    // Leaves a "status 16" callback in the held list, ready to be released while the queue is
    // busy.
    DomvarTesting::holdDelivery();
    recorder_->clear();
    ASSERT_TRUE(DomvarTesting::loadFixture(fixture("16")));
    DomvarTesting::reloadNow();
    ASSERT_TRUE(recorder_->lines().empty());
    auto released = std::make_shared<std::promise<void>>();
    auto reloaded = std::make_shared<std::promise<void>>();
    std::shared_future<void> releasedSeen = released->get_future().share();
    std::future<void> reloadedSeen = reloaded->get_future();
    // Occupies the delegate queue until the release has happened. The queue then holds this block
    // with the released "status 16" behind it, and the reload made inside the block adds "status
    // 0", which must not overtake it.
    manager_->configuration()->delegateQueue()->addOperationWithBlock([releasedSeen, reloaded] {
        // On the queue: the released callback waits behind this block, which makes one more.
        if (releasedSeen.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
            EXPECT_TRUE(DomvarTesting::loadFixture(fixture("0")));
            DomvarTesting::reloadNow();
        }
        reloaded->set_value();
    });
    DomvarTesting::releaseDelivery();
    // Set only after releaseDelivery has returned, so the released callback is already counted as
    // waiting when the block makes the next one.
    released->set_value();
    // A drain begun while the block still runs waits also for what it queued behind the release.
    DomvarTesting::drain();
    // Without the ordering rule "status 0" could run inside the block and be recorded first.
    EXPECT_EQ(recorder_->lines(), (std::vector<std::string>{"status 16", "status 0"}));
    EXPECT_EQ(reloadedSeen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(DomvarManagerTest, InvitationsKeepTheirTokensOutOfTheStoreAndTheLog) {
    LogCapture capture;
    auto share = manager_->userCloudShareManager();
    share->setDelegate(recorder_);
    // An invitation sent by the tool, its token read from standard input.
    int in[2], out[2];
    // One pipe feeds the tool's standard input and the other collects its standard output, so the
    // token never appears among the command's arguments.
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl(DOMVARCTL_PROGRAM, "domvarctl", "invite", "iCloud.com.x", kHome, nullptr);
        _exit(127);
    }
    // The parent gives up the ends that belong to the child. If it kept the write end of the
    // output pipe, a read there would not see the end of the output.
    close(in[0]);
    close(out[1]);
    // 13 bytes are the 12 of "share-secret" and the line break. Closing the pipe next gives the
    // tool the end of its input.
    ASSERT_EQ(write(in[1], "share-secret\n", 13), 13);
    close(in[1]);
    char buf[128] = {};
    ssize_t n = read(out[0], buf, sizeof buf - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The output starts with the new invitation's identifier. Its text form is 36 characters, and
    // at least one more must follow it.
    ASSERT_GT(n, 36);
    auto id = *FKUUID::initWithUUIDString(std::string(buf, 36));

    // The invitation was sent before the container was registered, so registering must also offer
    // what is already waiting.
    share->registerForContainerIDs({"iCloud.com.x"}, nullptr);
    ASSERT_TRUE(recorder_->waitFor("invitation iCloud.com.x"));
    auto invitation = recorder_->invitations.at(0);
    // The line break sent through the pipe must not have become part of the token.
    EXPECT_EQ(std::string(invitation->shareToken().begin(), invitation->shareToken().end()),
              "share-secret");
    EXPECT_EQ(invitation->description().find("share-secret"), std::string::npos);

    auto info = DVUserCloudShareClientInfo::initWithAccountAuthToken(FKData{'t', 'o', 'k'});
    EXPECT_EQ(info->description().find("tok"), std::string::npos);
    recorder_->handlers.at(0)(true, info, nullptr);
    // The first answer accepted the invitation; this contradicting one must leave the state at
    // Accepted, which is checked below.
    recorder_->handlers.at(0)(false, nullptr, nullptr);  // a second answer changes nothing

    auto state = readStore(nullptr);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->invitations.size(), 1u);
    EXPECT_EQ(state->invitations[0].state, InvitationState::Accepted);
    auto stored = FKReadFile(storePath());
    ASSERT_TRUE(stored);
    // Searches the raw bytes of the store file, so the token would be found wherever in the JSON
    // it had been written.
    EXPECT_EQ(std::string(stored->begin(), stored->end()).find("share-secret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((invitationsDirectory() + "/" + id.UUIDString() + ".accepted").c_str(), &st),
              0);
    // The file with the accepted answer may be read and written by its owner only, and the
    // directory around it is closed to everyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(invitationsDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(*readSecret(id, "accepted"), (FKData{'t', 'o', 'k'}));
    for (const auto& r : capture.records()) {
        EXPECT_EQ(r.message.find("share-secret"), std::string::npos);
        EXPECT_EQ(r.message.find("tok>"), std::string::npos);
    }
    // The invitation is not offered again, in this process or after a reload.
    DomvarTesting::reloadNow();
    EXPECT_EQ(recorder_->invitations.size(), 1u);
}
