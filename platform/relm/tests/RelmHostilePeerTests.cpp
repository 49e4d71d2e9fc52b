// The message service under peers that lie, flood it or never read: descriptors, buffered bytes,
// queued replies, exhausted descriptors, rights of a shared connection, and replies that cannot
// travel.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>
#include <utility>

#include "RelmTestSupport.h"
#include "relm/EntitlementTable.h"
#include "system/LogTesting.h"

extern char** environ;

namespace {

class RelmHostilePeer : public ::testing::Test {
  protected:
    TempRoot root;

    int connect(const std::string& service) {
        int fd = rawConnect(root.path(), service);
        EXPECT_GE(fd, 0);
        return fd;
    }
};

relm_object_t request(size_t payload = 0) {
    auto m = relm_dictionary_create();
    relm_dictionary_set_string(m, "q", "x");
    if (payload) {
        std::vector<uint8_t> bytes(payload, 0x5a);
        relm_dictionary_set_data(m, "payload", bytes.data(), bytes.size());
    }
    return m;
}

// Answers one request on the raw socket: proof that the server read all that came before.
void expectRoundTrip(int fd, uint64_t id = 99) {
    ASSERT_TRUE(rawSend(fd, rawFrame(request(), relm::wire::kFlagWantsReply, id)));
    relm::wire::FrameHeader h;
    auto reply = rawReadFrame(fd, &h);
    ASSERT_TRUE(reply);
    EXPECT_EQ(h.replyTo, id);
}

// The server takes and closes descriptors on its own threads, and a count taken meanwhile can
// see one twice: waits (bounded) for the count to come down to `bound`, and returns it.
size_t settledDescriptorCount(size_t bound) {
    size_t n = openDescriptorCount();
    for (int i = 0; i < 400 && n > bound; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = openDescriptorCount();
    }
    return n;
}

}  // namespace

TEST_F(RelmHostilePeer, DescriptorsBeyondWhatAFrameClaimsAreClosedAtOnce) {
    EchoServer server("com.korvane.test.fdflood");
    int fd = connect("com.korvane.test.fdflood");
    expectRoundTrip(fd, 1);
    size_t before = openDescriptorCount();
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> many(relm::wire::kMaxFds, devnull);
    auto frame = rawFrame(request());  // claims no descriptor
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(rawSend(fd, frame, many));
    // Bytes that are not yet a header may bring at most one frame's worth.
    for (size_t i = 0; i < 5; ++i) ASSERT_TRUE(rawSend(fd, {frame[i]}, many));
    EXPECT_LE(settledDescriptorCount(before + 1 + relm::wire::kMaxFds),
              before + 1 + relm::wire::kMaxFds)
        << "descriptors piled up";
    ::close(devnull);
    // The connection still works once the header's bytes complete.
    ASSERT_TRUE(rawSend(fd, std::vector<uint8_t>(frame.begin() + 5, frame.end())));
    expectRoundTrip(fd, 2);
    EXPECT_LE(settledDescriptorCount(before + 1), before + 1);
    ::close(fd);
}

TEST_F(RelmHostilePeer, UnfinishedFramesDrawOnABoundedReserve) {
    EchoServer server("com.korvane.test.memflood");
    // Each peer announces a 16 MiB frame and sends 2 MiB of it: more than the shared reserve
    // holds for all of them together.
    relm::wire::FrameHeader h;
    h.messageId = 1;
    h.bodyLength = relm::wire::kMaxBodySize;
    std::vector<uint8_t> part(relm::wire::kHeaderSize + (2 << 20), 0);
    relm::wire::encodeHeader(h, part.data());
    std::vector<int> peers;
    for (int i = 0; i < 48; ++i) {
        int fd = connect("com.korvane.test.memflood");
        rawSend(fd, part);  // fails once the server dropped the peer
        peers.push_back(fd);
    }
    auto dropped = [&] {
        size_t n = 0;
        for (int fd : peers) {
            pollfd p{fd, POLLIN, 0};
            n += ::poll(&p, 1, 0) == 1;
        }
        return n;
    };
    for (int i = 0; i < 1000 && dropped() < 10; ++i) {
        pollfd p{peers.back(), POLLIN, 0};
        ::poll(&p, 1, 10);
    }
    EXPECT_GE(dropped(), 10u);
    // New clients are served meanwhile, and the reserve comes back when the peers go.
    int fresh = connect("com.korvane.test.memflood");
    expectRoundTrip(fresh);
    for (int fd : peers) ::close(fd);
    for (int i = 0; i < 48; ++i) server.peerErrors().take();
    int big = connect("com.korvane.test.memflood");
    ASSERT_TRUE(rawSend(big, part));
    pollfd p{big, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "a lone large frame was refused";
    ::close(big);
    ::close(fresh);
}

TEST_F(RelmHostilePeer, APeerThatReadsNoRepliesIsNotReadFromUntilItDoes) {
    EchoServer server("com.korvane.test.noread");
    int fd = connect("com.korvane.test.noread");
    // Every reply echoes a 4 KiB request: 20,000 of them would be 80 MiB waiting to go out.
    const int total = 20000;
    auto frame = rawFrame(request(4096), relm::wire::kFlagWantsReply);
    int sent = 0;
    while (sent < total) {
        ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == ssize_t(frame.size())) {
            ++sent;
            continue;
        }
        ASSERT_TRUE(n < 0 && errno == EAGAIN) << "partial or failed send";
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 500) == 0) break;  // the server stopped reading
    }
    EXPECT_LT(sent, total);
    // Reading the replies lets it go on: every request is answered.
    std::thread rest([&, fd] {
        for (int i = sent; i < total; ++i) rawSend(fd, frame);
    });
    int replies = 0;
    while (replies < total && rawReadFrame(fd)) ++replies;
    rest.join();
    EXPECT_EQ(replies, total);
    ::close(fd);
}

TEST_F(RelmHostilePeer, ACancelledConnectionHandlesNothingItHadQueued) {
    std::atomic<int> handled{0};
    EchoServer server("com.korvane.test.cancel", [&](relm_connection_t peer, relm_object_t) {
        ++handled;
        relm_connection_cancel(peer);
    });
    int fd = connect("com.korvane.test.cancel");
    std::vector<uint8_t> burst;
    for (int i = 0; i < 10; ++i) {
        auto f = rawFrame(request(), 0, uint64_t(i + 1));
        burst.insert(burst.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(rawSend(fd, burst));
    EXPECT_EQ(server.peerErrors().take(), RELM_ERROR_CONNECTION_INVALID);
    EXPECT_EQ(handled.load(), 1);
    ::close(fd);
}

TEST_F(RelmHostilePeer, AReplyThatCannotTravelReachesItsSenderAsAnError) {
    EchoServer server("com.korvane.test.badreply", [](relm_connection_t peer, relm_object_t m) {
        auto reply = relm_dictionary_create_reply(m);
        if (relm_dictionary_get_bool(m, "bad"))
            relm_dictionary_set_value(reply, "connection", peer);  // a connection cannot travel
        relm_connection_send_message(peer, reply);
    });
    auto c = client("com.korvane.test.badreply", nullptr);
    Inbox<relm_object_t> replies;
    auto ask = [&](bool bad) {
        auto m = relm_dictionary_create();
        relm_dictionary_set_bool(m, "bad", bad);
        relm_connection_send_message_with_reply(c, m, dispatch_queue_create("r", nullptr),
                                                [&](relm_object_t r) { replies.put(r); });
        return replies.take();
    };
    EXPECT_EQ(ask(true), RELM_ERROR_CONNECTION_INVALID);
    // The connection itself stays usable.
    EXPECT_EQ(relm_get_type(ask(false)), RELM_TYPE_DICTIONARY);
    relm_connection_cancel(c);
}

TEST_F(RelmHostilePeer, AnEntryWithTextThatIsNotUtf8IsRefusedWhole) {
    LogCapture capture;
    root.writeEntitlements(R"({")" + selfExecutable() +
                           R"(": {
        "signing-identifier": "com.korvane.)"
                           "\xff\xfe"
                           R"(",
        "entitlements": {"com.korvane.flag": true}},
      "/usr/libexec/other": {"entitlements": {"list": ["ok", "bad)"
                           "\xc3"
                           R"("]}},
      "/usr/libexec/fine": {"signing-identifier": "com.korvane.fine"}})");
    std::string why;
    auto table = relm::EntitlementTable::load(relm::EntitlementTable::path(), &why);
    ASSERT_TRUE(table) << why;
    EXPECT_FALSE(table->lookup(selfExecutable()));
    EXPECT_FALSE(table->lookup("/usr/libexec/other"));
    ASSERT_TRUE(table->lookup("/usr/libexec/fine"));
    EXPECT_EQ(table->lookup("/usr/libexec/fine")->signingIdentifier, "com.korvane.fine");
    EXPECT_TRUE(capture.containsFragment("not UTF-8"));

    // The peer gets no right, and its signing identifier is plain text it can be sent.
    EchoServer server("com.korvane.test.utf8");
    auto c = client("com.korvane.test.utf8", nullptr);
    relm_connection_send_message_with_reply_sync(c, relm_dictionary_create());
    auto peer = server.peers().take();
    EXPECT_FALSE(relm_connection_copy_entitlement_value(peer, "com.korvane.flag"));
    EXPECT_EQ(relm_connection_copy_signing_identifier(peer), "");
    relm_connection_cancel(c);
}

// A table whose mode alone changes (its contents and time stay) is checked again at once: made
// writable by others it grants nothing, and made safe again it grants what it holds.
TEST_F(RelmHostilePeer, TheCurrentTableIsCheckedAgainWhenItsModeChanges) {
    root.writeEntitlements(R"({")" + selfExecutable() +
                           R"(": {"entitlements": {"com.korvane.flag": true}}})");
    const std::string file = relm::EntitlementTable::path();
    EXPECT_TRUE(relm::EntitlementTable::current()->lookup(selfExecutable()));
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    for (const auto& [mode, granted] : {std::pair{mode_t(0666), false}, {mode_t(0644), true}}) {
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0);
        ASSERT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(relm::EntitlementTable::current()->lookup(selfExecutable()) != nullptr, granted)
            << std::oct << mode;
    }
}

TEST_F(RelmHostilePeer, OutOfDescriptorsOneClientIsToldAndTheOthersServedLater) {
    EchoServer server("com.korvane.test.emfile");
    auto ballast = client("com.korvane.test.emfile", nullptr);
    ASSERT_EQ(relm_get_type(relm_connection_send_message_with_reply_sync(ballast, request())),
              RELM_TYPE_DICTIONARY);
    server.peers().take();
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = root.path() + "/var/run/relm/com.korvane.test.emfile";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);

    // No descriptor number is free from here on.
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd : waiting)
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The first is told (its connection closes) instead of waiting unanswered.
    pollfd told{waiting[0], POLLIN, 0};
    bool wasTold = ::poll(&told, 1, 10000) == 1;
    char byte;
    bool closed = wasTold && ::recv(waiting[0], &byte, 1, MSG_DONTWAIT) == 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(closed);

    // Descriptors come free: the others are accepted, none lost.
    relm_connection_cancel(ballast);
    for (size_t i = 1; i < waiting.size(); ++i) expectRoundTrip(waiting[i], i);
    for (int fd : waiting) ::close(fd);
}

// A process that shares its connection with one that runs other code lends it none of its
// rights: here the entitled test program holds the socket together with a child that runs
// /bin/sleep.
TEST_F(RelmHostilePeer, RightsHoldOnlyWhileEveryHolderRunsTheEntitledProgram) {
    root.writeEntitlements(R"({")" + selfExecutable() +
                           R"(": {"entitlements": {"com.korvane.flag": true}}})");
    EchoServer server("com.korvane.test.holders");
    auto check = [&](bool shareWithChild) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // inherited by the child
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = root.path() + "/var/run/relm/com.korvane.test.holders";
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        pid_t child = 0;
        if (shareWithChild) {
            char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
            EXPECT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
            // Wait until the child runs sleep.
            std::string exe;
            for (int i = 0; i < 5000 && exe.find("sleep") == std::string::npos; ++i) {
                char buf[256];
                ssize_t n = ::readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), buf,
                                       sizeof buf);
                exe = n > 0 ? std::string(buf, size_t(n)) : "";
                if (exe.find("sleep") == std::string::npos) ::usleep(1000);
            }
        }
        expectRoundTrip(fd);
        auto peer = server.peers().take();
        bool granted = relm_connection_copy_entitlement_value(peer, "com.korvane.flag") != nullptr;
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ::close(fd);
        return granted;
    };
    EXPECT_TRUE(check(false));
    EXPECT_FALSE(check(true));
}
