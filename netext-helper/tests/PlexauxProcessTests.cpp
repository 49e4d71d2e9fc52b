// The daemon started on demand by the real launcher on a temporary device root, reached only
// through its service and its launch-event streams.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "LauncherHarness.h"
#include "PlexauxTestSupport.h"
#include "relm/WireCodec.h"

namespace {

constexpr const char* kLabel = "com.korvane.plexaux";
constexpr const char* kService = "com.korvane.plexaux";

class PlexauxProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.writeLogConfiguration();
        ASSERT_TRUE(launcher_.start(root_.path(), kLabel, kPlexauxLaunchDescription));
    }

    static relm_object_t message(std::optional<uint64_t> classID, std::optional<bool> init = {}) {
        relm_object_t m = relm_dictionary_create();
        if (classID) relm_dictionary_set_uint64(m, "delegate-class-id", *classID);
        if (init) relm_dictionary_set_bool(m, "init-command", *init);
        return m;
    }

    // The daemon's pid after a fresh client's init command was answered. (A client's own view
    // of its peer names the launcher, which made the listening socket.)
    int64_t servingPid() {
        ServiceClient client(kService);
        relm_object_t reply = client.send(message({}, true));
        EXPECT_EQ(resultCode(reply), 0);
        return launcher_.pidOf(kLabel);
    }

    TempDeviceRoot root_;
    LauncherHarness launcher_;
};

bool isError(const std::optional<relm_object_t>& event) {
    return event && relm_get_type(*event) == RELM_TYPE_ERROR;
}

}  // namespace

TEST_F(PlexauxProcess, StartsOnDemandForItsService) {
    EXPECT_EQ(launcher_.pidOf(kLabel), 0) << "running before anyone asked";
    int64_t pid = servingPid();
    ASSERT_GT(pid, 0);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "plexaux");
}

TEST_F(PlexauxProcess, StartsOnDemandForALaunchEvent) {
    EXPECT_EQ(launcher_.pidOf(kLabel), 0);
    ASSERT_TRUE(launcher_.postEvent("com.korvane.fsvigil.matching", "ControlSettingsChanged"));
    EXPECT_TRUE(eventually([&] { return launcher_.pidOf(kLabel) > 0; }));
    int64_t pid = launcher_.pidOf(kLabel);
    // The other streams are taken too, and the daemon keeps serving.
    ASSERT_TRUE(launcher_.postEvent("com.korvane.murmexd.matching", "AppInstalled"));
    ASSERT_TRUE(launcher_.postEvent("com.korvane.Manavex.effective-settings.changed", "Changed"));
    EXPECT_EQ(servingPid(), pid);
}

TEST_F(PlexauxProcess, FirstMessagesAnswerTheirCodes) {
    struct Case {
        const char* what;
        relm_object_t first;
        int64_t code;
    };
    const Case cases[] = {
        {"class 0", message(0), 22},
        {"class 3", message(3), 22},
        {"class 7", message(7), 22},
        {"class 15", message(15), 22},
        {"2 to the 32nd", message(uint64_t(1) << 32), 22},
        {"neither class nor init", message({}), 22},
        {"init false", message({}, false), 22},
        {"class not served with init", message(4, true), 22},
        {"init without class id", message({}, true), 0},
        {"init with class id 0", message(0, true), 0},
        {"init with 2 to the 32nd", message(uint64_t(1) << 32, true), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceClient client(kService);
        EXPECT_EQ(resultCode(client.send(c.first)), c.code);
        if (c.code == 22) {
            EXPECT_TRUE(isError(client.nextEvent())) << "a refused connection is cancelled";
        } else {
            // A second init command is the barrier: the connection is still open after it.
            EXPECT_EQ(resultCode(client.send(message({}, true))), 0);
            client.drain();
            EXPECT_FALSE(client.nextEvent(std::chrono::milliseconds(0)));
        }
    }
}

TEST_F(PlexauxProcess, InitCommandMayRepeatOnOneConnection) {
    ServiceClient client(kService);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(resultCode(client.send(message({}, true))), 0);
    client.drain();  // the last reply was the barrier
    EXPECT_FALSE(client.nextEvent(std::chrono::milliseconds(0)));
    // The connection still waits for its first message: a refused class ends it.
    EXPECT_EQ(resultCode(client.send(message(15))), 22);
    EXPECT_TRUE(isError(client.nextEvent()));
}

TEST_F(PlexauxProcess, BadPeersLeaveTheDaemonServing) {
    int64_t pid = servingPid();
    ASSERT_GT(pid, 0);

    launcher_.sendBadPeers(kService);

    // A flood of connections, half of them refused, half sending the init command.
    {
        std::vector<std::unique_ptr<ServiceClient>> flood;
        auto answers = std::make_shared<Inbox<int64_t>>();
        for (int i = 0; i < 200; ++i) {
            flood.push_back(std::make_unique<ServiceClient>(kService));
            relm_object_t m = i % 2 ? message({}, true) : message(3);
            relm_connection_send_message_with_reply(
                flood.back()->connection(), m, nullptr,
                [answers](relm_object_t reply) { answers->put(resultCode(reply)); });
        }
        int ok = 0, refused = 0;
        for (int i = 0; i < 200; ++i) {
            std::optional<int64_t> code = answers->takeWithin(std::chrono::seconds(10));
            ASSERT_TRUE(code);
            if (*code == 0) ++ok;
            if (*code == 22) ++refused;
        }
        EXPECT_EQ(ok, 100);
        EXPECT_EQ(refused, 100);
    }

    EXPECT_EQ(servingPid(), pid) << "the daemon was restarted";
}

// Messages a client pipelines behind a refused first message are dropped with the connection:
// none of the init commands queued behind it runs.
TEST_F(PlexauxProcess, NothingQueuedBehindARefusedFirstMessageRuns) {
    auto initLines = [&] {
        std::ifstream in(root_.path() + "/var/log/system.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.find("Handling init command") != std::string::npos;
        return n;
    };
    ASSERT_GT(servingPid(), 0);
    ASSERT_TRUE(eventually([&] { return initLines() == 1; }));

    int fd = launcher_.rawSocket(kService);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> burst;
    for (uint64_t id = 1; id <= 11; ++id) {
        relm::wire::FrameHeader h;
        h.flags = relm::wire::kFlagWantsReply;
        h.messageId = id;
        std::vector<uint8_t> frame;
        std::vector<int> fds;
        ASSERT_TRUE(relm::wire::encodeFrame(*(id == 1 ? message(15) : message({}, true)), h, frame,
                                            fds, nullptr));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    ASSERT_EQ(::write(fd, burst.data(), burst.size()), ssize_t(burst.size()));
    // The refusal, then the end of the connection.
    std::vector<uint8_t> in;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) in.insert(in.end(), buf, buf + n);
    ::close(fd);
    relm::wire::FrameHeader reply;
    ASSERT_TRUE(relm::wire::decodeHeader(in.data(), in.size(), reply, nullptr));
    EXPECT_EQ(reply.replyTo, 1u);
    EXPECT_EQ(in.size(), relm::wire::kHeaderSize + reply.bodyLength) << "more than one reply";

    // A later client's init command is the only one that ran since.
    ASSERT_GT(servingPid(), 0);
    ASSERT_TRUE(eventually([&] { return initLines() >= 2; }));
    EXPECT_EQ(initLines(), 2);
}
