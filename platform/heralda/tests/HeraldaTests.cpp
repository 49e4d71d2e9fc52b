// The announcement framework stand-in: fixture answers, the journal and the testing face.
#include <gtest/gtest.h>

#include <atomic>

#include "fundra/DeviceRootTesting.h"
#include "heralda/HRAnnounce.h"
#include "heralda/HRLocalPlaybackSession.h"
#include "heralda/HeraldaTesting.h"
#include "system/Dispatch.h"

namespace {

// Counts events from both kinds of client in one object, so a delegate shared by an announce
// client and a playback session sees each event twice. The counters are atomic so that increments
// from different threads are not lost.
class Delegate : public HRAnnounceDelegate, public HRLocalPlaybackSessionDelegate {
  public:
    void connectionInterrupted() override { ++interrupted; }
    void connectionInvalidated() override { ++invalidated; }
    std::atomic<int> interrupted{0}, invalidated{0};
};

class Heralda : public ::testing::Test {
  protected:
    // Writing the file again replaces the earlier answers, so a test can change the fixture
    // halfway through.
    void fixture(const std::string& json) { root_.write("/var/db/heralda/fixture.json", json); }
    // GoogleTest builds a new Heralda object for each test, so every test gets its own root and
    // starts without a fixture file.
    FKTemporaryDeviceRoot root_{"heralda"};
};

HRHomeContext context(const std::string& home, std::vector<std::string> zones,
                      std::vector<std::string> rooms) {
    HRHomeContext c;
    c.setHomeName(home);
    c.setZoneNames(std::move(zones));
    c.setRoomNames(std::move(rooms));
    return c;
}

}  // namespace

TEST_F(Heralda, HomesFitTheContextsPlacesAndPreferTheNamedHome) {
    // Cabin spells its room "kitchen" and Home "Kitchen", so the queries below also prove that
    // case is ignored.
    fixture(R"({"homes": [{"name": "Home", "rooms": ["Kitchen", "Den"], "zones": ["Up"]},
                          {"name": "Cabin", "rooms": ["kitchen"]}]})");
    auto client = HRAnnounce::initWithEndpointIdentifier(std::nullopt);
    ASSERT_TRUE(client);
    using Names = std::vector<std::string>;
    // An empty context rules nothing out, and the homes come back in fixture order.
    EXPECT_EQ(client->homeNamesForContext(HRHomeContext()), (Names{"Home", "Cabin"}));
    EXPECT_EQ(client->homeNamesForContext(context("", {}, {"KITCHEN"})), (Names{"Home", "Cabin"}));
    // Both homes have a kitchen, but a named home that matches narrows the answer to itself.
    EXPECT_EQ(client->homeNamesForContext(context("cabin", {}, {"Kitchen"})), (Names{"Cabin"}));
    // An unknown home name is no filter: the answer falls back to every home with the room.
    EXPECT_EQ(client->homeNamesForContext(context("Elsewhere", {}, {"Kitchen"})),
              (Names{"Home", "Cabin"}));
    EXPECT_EQ(client->homeNamesForContext(context("", {"Up"}, {"Den"})), (Names{"Home"}));
    EXPECT_EQ(client->homeNamesForContext(context("", {}, {"Attic"})), Names{});
}

TEST_F(Heralda, WithoutAFixtureNothingIsKnownAndEverythingSucceeds) {
    auto client = HRAnnounce::initWithEndpointIdentifier(std::nullopt);
    EXPECT_TRUE(client->homeNamesForContext(HRHomeContext()).empty());
    EXPECT_TRUE(client->receivedAnnouncements().empty());
    auto destination = HRAnnouncementDestination::destinationWithHomeName("H", {"Z"}, {"R"});
    auto content = HRAnnouncementContent::contentWithAudioFileURL("file:///a.wav");
    // The callback runs on another thread and writes to locals by reference, so the test must wait
    // for the signal before it reads them. The limit is 10 seconds, given in nanoseconds.
    auto done = dispatch_semaphore_create(0);
    HRAnnouncementSendResultPtr result;
    FKErrorPtr error;
    client->sendRequest(HRAnnouncementRequest::requestWithContent(content, destination),
                        [&](HRAnnouncementSendResultPtr r, FKErrorPtr e) {
                            result = r;
                            error = e;
                            dispatch_semaphore_signal(done);
                        });
    ASSERT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10'000'000'000)), 0);
    EXPECT_FALSE(error);
    ASSERT_TRUE(result);
    // With no destination set in a fixture, the result hands back the one from the request.
    EXPECT_EQ(result->destination(), destination);
    auto journal = HeraldaTestingJournal();
    // Four client calls were made: the initialiser, the two queries and the send. Building the
    // destination and content writes no line, so the send is at index 3.
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_NE(journal[3].find(R"("call":"sendRequest")"), std::string::npos);
    EXPECT_NE(journal[3].find(R"("zoneNames":["Z"])"), std::string::npos);
}

TEST_F(Heralda, TestingFaceReportsConnectionEventsAndReleasesHeldCallbacks) {
    // The errors are taken by call number: the first command succeeds (0) and the second fails
    // with 1027. Both callbacks are held.
    fixture(R"({"calls": {"sendPlaybackCommand": {"hold": true, "errors": [0, 1027]}}})");
    auto delegate = std::make_shared<Delegate>();
    auto client = HRAnnounce::initWithEndpointIdentifier(std::nullopt);
    auto session = HRLocalPlaybackSession::initWithEndpointIdentifier(FKUUID::UUID());
    client->setDelegate(delegate);
    session->setDelegate(delegate);
    HeraldaTestingInterruptConnections();
    HeraldaTestingInvalidateConnections();
    // One event from the client plus one from the session. The counts are read at once, so the
    // testing calls must report before they return.
    EXPECT_EQ(delegate->interrupted, 2);
    EXPECT_EQ(delegate->invalidated, 2);

    std::vector<int64_t> codes;
    for (int i = 0; i < 2; ++i) {
        session->sendPlaybackCommand(HRPlaybackCommand::stopCommand(), [&codes](FKErrorPtr e) {
            codes.push_back(e ? e->code() : 0);
        });
    }
    EXPECT_TRUE(codes.empty()) << "held callbacks ran";
    HeraldaTestingReleaseHeldCallbacks();
    // Release runs the callbacks before it returns and in the order sent, giving 0 and then 1027.
    EXPECT_EQ(codes, (std::vector<int64_t>{0, 1027}));

    // No client when the fixture says so.
    fixture(R"({"calls": {"HRAnnounce.init": {"noClient": true}}})");
    EXPECT_FALSE(HRAnnounce::initWithEndpointIdentifier(std::nullopt));
}
