// The server core inside the test process: first messages, bound handlers, replies, the client
// set and the entitlement test, over real connections on a temporary device root.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DelegateClassTableTesting.h"
#include "PlexauxEntry.h"
#include "PlexauxEntryTesting.h"
#include "PlexauxServer.h"
#include "PlexauxServerTesting.h"
#include "PlexauxTestSupport.h"
#include "libproc/libproc.h"
#include "netvora/NVPrivilegedHelperTesting.h"
#include "system/LogTesting.h"
#include "system/Notify.h"

namespace {

// Starts the server once inside the test process, then drives it through real client connections,
// so the peer pid and process name it sees are the test's own. A test usually installs a handler
// class into a slot, sends a first message whose delegate-class-id picks that slot, and checks the
// reply, the connection's events and the captured log. A first message ends in result code 0 or in
// a refusal with 22. The tests share one server and one class table, so slot guards restore what a
// test installs.
constexpr const char* kPrivileged = "com.korvane.private.plexaux.test-right";

// Borrowed from the environment below: null before its SetUp and again after its TearDown, so only
// running tests may use it.
TempDeviceRoot* gRoot = nullptr;

class ServerEnvironment : public ::testing::Environment {
  public:
    // The order matters: the root has to exist before its log configuration is written, the file
    // has to be there before the reload, and the server starts last so that it runs with both in
    // place.
    void SetUp() override {
        root_ = std::make_unique<TempDeviceRoot>();
        gRoot = root_.get();
        root_->writeLogConfiguration();
        LogTestingReloadConfiguration();
        PlexauxStartServing();
        // googletest runs no tests after a fatal failure in global set-up, which is why the tests
        // can use sharedServer() without a null check.
        ASSERT_TRUE(PlexauxServer::sharedServer());
    }
    // Only the borrowed pointer is cleared here. The root itself lives until the environment
    // object is destroyed.
    void TearDown() override { gRoot = nullptr; }

  private:
    std::unique_ptr<TempDeviceRoot> root_;
};

// Registration has to happen before RUN_ALL_TESTS, so it is done by a static initializer.
// googletest takes ownership of the environment, and the constant exists only to make the call.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// Collects log lines; before it ends, the work already queued on the server queue finishes, so
// that no line is still being handed to the capture while it goes away.
class ServerLogCapture {
  public:
    ~ServerLogCapture() {
        // A destructor's body runs before its members are destroyed, so capture_ is still in place
        // during this wait. The call blocks, so a capture must not end on the server queue itself.
        if (auto server = PlexauxServer::sharedServer()) dispatch_sync(server->queue(), [] {});
    }
    std::vector<LogRecord> records() const { return capture_.records(); }
    std::vector<std::string> messages() const { return capture_.messages(); }
    bool contains(std::string_view message) const { return capture_.contains(message); }

  private:
    LogCapture capture_;
};

// An absent argument leaves its key out instead of writing a default. This keeps "no class id"
// apart from "class id 0", and "no init command" apart from "init-command false".
relm_object_t firstMessage(std::optional<uint64_t> classID, std::optional<bool> init = {}) {
    relm_object_t m = relm_dictionary_create();
    if (classID) relm_dictionary_set_uint64(m, "delegate-class-id", *classID);
    if (init) relm_dictionary_set_bool(m, "init-command", *init);
    return m;
}

// No event within the time limit counts as false, so a check that expects an error fails on a
// timeout as well as on an ordinary message.
bool isError(const std::optional<relm_object_t>& event) {
    return event && relm_get_type(*event) == RELM_TYPE_ERROR;
}

// A handler that answers every message with its own count of messages seen.
class CountingHandler : public PlexauxDelegate {
  public:
    // A null name and an empty name are different: hasName_ remembers which was given, since the
    // string alone cannot.
    explicit CountingHandler(const char* name = nullptr, dispatch_queue_t queue = nullptr)
        : hasName_(name != nullptr), name_(name ? name : ""), queue_(std::move(queue)) {}
    void handleMessage(const relm_object_t& message) override {
        // Recorded before the reply goes out, so a test that has its reply can read the flag. It
        // holds the result for the latest message and stays false for a handler without a queue.
        if (queue_) onHandlerQueue = dispatch_queue_is_current(queue_);
        // The count is raised before it is sent, so the first message is answered with 1. Tests
        // read it to see that messages reached the same handler and that none was added or lost.
        PlexauxServer::sendReplyToMessage(message, 0, relm_int64_create(++count_));
    }
    std::optional<std::string> name() const override {
        if (!hasName_) return std::nullopt;
        return name_;
    }
    dispatch_queue_t handlerQueue() const override { return queue_; }
    std::atomic<bool> onHandlerQueue{false};

  private:
    bool hasName_;
    std::string name_;
    dispatch_queue_t queue_;
    // Not atomic, unlike the flag above: it relies on one handler's messages being handled one at
    // a time.
    int64_t count_ = 0;
};

// Installs a class into a slot for the length of a test.
class SlotGuard {
  public:
    // Keeps the slot's former class for the destructor; a null class empties the slot. Only the
    // pointer is held, so the class object must be declared before its guard in order to outlive
    // it.
    SlotGuard(uint32_t id, const PlexauxDelegateClass* cls)
        : id_(id), previous_(DelegateClassTableTestingSetClass(id, cls)) {}
    ~SlotGuard() { DelegateClassTableTestingSetClass(id_, previous_); }

  private:
    uint32_t id_;
    const PlexauxDelegateClass* previous_;
};

// Builds a new handler for each bound connection, so every connection's count starts again at 1.
const PlexauxDelegateClass kCounting{"TestCountingHandler", [](const relm_object_t&) {
                                         return std::make_shared<CountingHandler>();
                                     }};

}  // namespace

// The start line appears for the first bound connection of the process only.
TEST(PlexauxServerBinding, BindsHandlerAndLogsTheLaunchingClientOnce) {
    // Another test may already have bound a connection in this process. Forgetting it makes the
    // next binding count as the first, whatever the test order.
    PlexauxServerTestingForgetLaunchingClient();
    ServerLogCapture log;
    SlotGuard slot(1, &kCounting);
    ServiceClient first(kPlexauxServiceName);
    relm_object_t reply = first.send(firstMessage(1));
    EXPECT_EQ(resultCode(reply), 0);
    // The message that selects the class is also delivered to the new handler, so the count is
    // already 1.
    EXPECT_EQ(relm_dictionary_get_int64(reply, "result-data"), 1);
    // Later messages reach the same handler.
    reply = first.send(relm_dictionary_create());
    EXPECT_EQ(relm_dictionary_get_int64(reply, "result-data"), 2);

    ServiceClient second(kPlexauxServiceName);
    EXPECT_EQ(resultCode(second.send(firstMessage(1))), 0);

    char name[256] = {0};
    ASSERT_GT(proc_name(getpid(), name, sizeof name), 0);
    std::string pid = std::to_string(getpid());
    std::string launched =
        "Launched by " + std::string(name) + " (pid " + pid + ") using class TestCountingHandler";
    auto messages = log.messages();
    // Two clients were bound above, yet exactly one start line is expected.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), launched), 1);
    // Debug logging is on for this device root.
    EXPECT_TRUE(
        log.contains("Processing new client connection with class TestCountingHandler "
                     "from client " +
                     std::string(name) + " pid " + pid));
}

TEST(PlexauxServerEntry, StartsHelperAnnouncesGenerationAndProbesTheRegistry) {
    auto server = PlexauxServer::sharedServer();
    EXPECT_TRUE(NVPrivilegedHelperTestingIsStarted());
    // The probe may still be running when the server is up, so its result is read only after this
    // wait.
    PlexauxEntryTestingWaitForRegistryProbe();
    EXPECT_TRUE(server->isRGAvailable());
    int token = 0;
    uint64_t generation = 0;
    // Registers only for checking, which gives a token for reading the state without any delivery
    // of notifications.
    ASSERT_EQ(notify_register_check("com.korvane.pxconfigurationchanged", &token),
              NOTIFY_STATUS_OK);
    notify_get_state(token, &generation);
    notify_cancel(token);
    // The environment starts serving once per process, so the announced generation is 1.
    EXPECT_EQ(generation, 1u);

    // Launch events of both matching streams reach the privileged helper.
    NVPrivilegedHelperTestingForgetHandledStreams();
    relm_object_t event = relm_dictionary_create();
    relm_dictionary_set_string(event, RELM_EVENT_KEY_NAME, "ControlSettingsChanged");
    // Both events are handed over in one block on the server queue, which fixes their order for
    // the comparison below.
    dispatch_sync(server->queue(), [&] {
        server->handleLaunchEvent(event, "com.korvane.fsvigil.matching");
        server->handleLaunchEvent(event, "com.korvane.murmexd.matching");
    });
    // The helper may handle the streams after the block has returned, so its work is drained
    // before the list is read.
    NVPrivilegedHelperTestingDrain();
    auto streams = NVPrivilegedHelperTestingHandledStreams();
    EXPECT_EQ(streams, (std::vector<std::string>{"com.korvane.fsvigil.matching",
                                                 "com.korvane.murmexd.matching"}));
}

TEST(PlexauxServerBinding, SettingsClientsAreLoggedByName) {
    const PlexauxDelegateClass settings{"TestSettingsHandler", [](const relm_object_t&) {
                                            return std::make_shared<CountingHandler>();
                                        }};
    SlotGuard slot(2, &settings);
    ServerLogCapture log;
    ServiceClient client(kPlexauxServiceName);
    EXPECT_EQ(resultCode(client.send(firstMessage(2))), 0);
    char name[256] = {0};
    ASSERT_GT(proc_name(getpid(), name, sizeof name), 0);
    bool found = false;
    // Walks the records instead of the plain messages because the log type is checked too: this
    // line is logged at the default level, and it says "Settings" where other bindings give the
    // class name.
    for (const auto& r : log.records()) {
        if (r.message == "Processing new Settings client connection from client " +
                             std::string(name) + " pid " + std::to_string(getpid())) {
            found = true;
            EXPECT_EQ(r.type, OS_LOG_TYPE_DEFAULT);
        }
    }
    EXPECT_TRUE(found);
}

TEST(PlexauxServerBinding, PeerLeavingBeforeItsFirstMessageIsDroppedQuietly) {
    ServerLogCapture log;
    {
        ServiceClient client(kPlexauxServiceName);
        // One round trip on a later connection: the server has accepted this one.
        ServiceClient other(kPlexauxServiceName);
        // An init command needs no class in any slot, so this round trip does not depend on the
        // table.
        EXPECT_EQ(resultCode(other.send(firstMessage({}, true))), 0);
    }
    ServiceClient later(kPlexauxServiceName);
    // One more answered request comes between the departures and the log check, and it shows that
    // the server still serves.
    EXPECT_EQ(resultCode(later.send(firstMessage({}, true))), 0);
    EXPECT_FALSE(log.contains("Relm connection is nil when handling first message"));
}

// The log line tells which check refused. An id with nonzero low 32 bits but no usable class is
// "unknown". Low 32 bits of zero without a true init command are "invalid": 2 to the 32nd is
// 0x100000000, whose low 32 bits are 0, so it is treated like class 0.
TEST(PlexauxServerFirstMessage, RefusedFirstMessagesAnswer22AndCancel) {
    SlotGuard unbuilt(4, nullptr);  // a slot whose class is not part of the daemon
    struct Case {
        const char* what;
        relm_object_t message;
        const char* line;
    };
    relm_object_t int64ID = relm_dictionary_create();
    // The value 3 is stored as a signed integer, so it is not taken as a class id: the expected
    // line is "invalid class ID", not "unknown class ID "3"".
    relm_dictionary_set_int64(int64ID, "delegate-class-id", 3);
    relm_object_t textInit = relm_dictionary_create();
    // Only a boolean counts as the init command, so a text such as "yes" is refused like an empty
    // message.
    relm_dictionary_set_string(textInit, "init-command", "yes");
    const Case cases[] = {
        {"class 3", firstMessage(3), "Received unknown class ID \"3\""},
        {"class 7", firstMessage(7), "Received unknown class ID \"7\""},
        {"class 15", firstMessage(15), "Received unknown class ID \"15\""},
        {"class not built", firstMessage(4), "Received unknown class ID \"4\""},
        {"low bits zero", firstMessage(uint64_t(1) << 32), "Received invalid class ID"},
        {"class 0", firstMessage(0), "Received invalid class ID"},
        {"empty", firstMessage({}), "Received invalid class ID"},
        {"init false", firstMessage({}, false), "Received invalid class ID"},
        {"init as text", textInit, "Received invalid class ID"},
        {"id of another type", int64ID, "Received invalid class ID"},
        {"too large with init false", firstMessage(uint64_t(1) << 32, false),
         "Received invalid class ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerLogCapture log;
        // Each case needs its own connection, since a refusal ends the one it came on.
        ServiceClient client(kPlexauxServiceName);
        EXPECT_EQ(resultCode(client.send(c.message)), 22);
        EXPECT_TRUE(isError(client.nextEvent())) << "the connection stays open";
        EXPECT_TRUE(log.contains(c.line));
        // The two spaces are intended: no class was found, so the name between them is empty.
        EXPECT_TRUE(log.contains("Failed to create a PlexauxClient with class  from client pid " +
                                 std::to_string(getpid())));
        EXPECT_FALSE(log.contains("Handling init command"));
    }
}

TEST(PlexauxServerFirstMessage, InitCommandRepeatsThenTheConnectionBinds) {
    SlotGuard slot(1, &kCounting);
    ServerLogCapture log;
    ServiceClient client(kPlexauxServiceName);
    // An answered init command leaves the connection waiting for its first message, so it can be
    // repeated and a class can still be bound afterwards.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(resultCode(client.send(firstMessage({}, true))), 0);
    // The low 32 bits are 0: this is the init command, not a class.
    EXPECT_EQ(resultCode(client.send(firstMessage(uint64_t(1) << 32, true))), 0);
    auto messages = log.messages();
    // Three from the loop and one from the id whose low 32 bits are zero.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Handling init command"), 4);

    relm_object_t reply = client.send(firstMessage(1));
    EXPECT_EQ(resultCode(reply), 0);
    // A count of 1 after four init commands shows that none of them reached the handler.
    EXPECT_EQ(relm_dictionary_get_int64(reply, "result-data"), 1);
    // A second round trip is the barrier: anything sent before its reply has arrived by now.
    EXPECT_EQ(relm_dictionary_get_int64(client.send(relm_dictionary_create()), "result-data"), 2);
    client.drain();
    EXPECT_FALSE(client.nextEvent(std::chrono::milliseconds(0)));
}

// The class id is looked at before the init command: when both are present, a nonzero id decides
// the outcome alone, whether it binds or is refused.
TEST(PlexauxServerFirstMessage, ClassIDWithInitCommandBindsWithoutRunningIt) {
    SlotGuard slot(1, &kCounting);
    ServerLogCapture log;
    ServiceClient client(kPlexauxServiceName);
    relm_object_t reply = client.send(firstMessage(1, true));
    EXPECT_EQ(resultCode(reply), 0);
    EXPECT_EQ(relm_dictionary_get_int64(reply, "result-data"), 1);
    EXPECT_FALSE(log.contains("Handling init command"));

    // An id whose class is not built is refused even with the init command.
    SlotGuard unbuilt(5, nullptr);
    ServiceClient other(kPlexauxServiceName);
    EXPECT_EQ(resultCode(other.send(firstMessage(5, true))), 22);
    EXPECT_FALSE(log.contains("Handling init command"));
}

TEST(PlexauxServerFirstMessage, RefusingHandlerAndClassWithoutProtocolLeaveOthersServing) {
    // A factory that returns null refuses the connection after its class was found, so the failure
    // lines carry the class name.
    const PlexauxDelegateClass refusing{"TestRefusingHandler", [](const relm_object_t&) {
                                            return std::shared_ptr<PlexauxDelegate>();
                                        }};
    // With no factory at all the class cannot make a handler, and it is reported as an invalid
    // class name.
    const PlexauxDelegateClass notAHandler{"TestNotAHandler", nullptr};
    // The guards are declared after the classes they point to, so the slots are restored before
    // those classes go away.
    SlotGuard a(1, &kCounting), b(2, &refusing), c(4, &notAHandler);
    ServerLogCapture log;

    ServiceClient bound(kPlexauxServiceName);
    EXPECT_EQ(resultCode(bound.send(firstMessage(1))), 0);

    ServiceClient refused(kPlexauxServiceName);
    EXPECT_EQ(resultCode(refused.send(firstMessage(2))), 22);
    EXPECT_TRUE(isError(refused.nextEvent()));
    EXPECT_TRUE(log.contains("TestRefusingHandler initWithConnection failed"));
    EXPECT_TRUE(
        log.contains("Failed to create a PlexauxClient with class TestRefusingHandler "
                     "from client pid " +
                     std::to_string(getpid())));

    ServiceClient invalid(kPlexauxServiceName);
    EXPECT_EQ(resultCode(invalid.send(firstMessage(4))), 22);
    EXPECT_TRUE(log.contains("Received invalid class name \"TestNotAHandler\""));

    // The answer is 2 because the bound handler saw only its own two messages; the refusals on
    // other connections did not disturb it.
    EXPECT_EQ(relm_dictionary_get_int64(bound.send(relm_dictionary_create()), "result-data"), 2);
}

TEST(PlexauxServerBinding, HandlerQueueReceivesEveryMessageWithTheReplyOwed) {
    // The queue and the handler are static so that the factory can use them without a capture.
    static dispatch_queue_t handlerQueue = dispatch_queue_create("test handler queue", nullptr);
    static std::shared_ptr<CountingHandler> handler;
    const PlexauxDelegateClass queued{"TestQueuedHandler", [](const relm_object_t&) {
                                          handler = std::make_shared<CountingHandler>(nullptr,
                                                                                      handlerQueue);
                                          return handler;
                                      }};
    SlotGuard slot(8, &queued);
    ServiceClient client(kPlexauxServiceName);
    for (int64_t i = 1; i <= 3; ++i) {
        // Only the first message selects slot 8. The later ones carry id 0, which would be refused
        // as a first message, but a bound connection passes them to its handler.
        relm_object_t reply = client.send(firstMessage(i == 1 ? 8 : 0));
        EXPECT_EQ(resultCode(reply), 0);
        EXPECT_EQ(relm_dictionary_get_int64(reply, "result-data"), i);
    }
    EXPECT_TRUE(handler->onHandlerQueue);
    // A static pointer would otherwise keep the handler alive after the test.
    handler.reset();
}

TEST(PlexauxServerBinding, ConfigurationClientsWithNameFollowsBoundPeers) {
    const PlexauxDelegateClass named{"TestConfigurationHandler", [](const relm_object_t& m) {
                                         // The handler's name comes from the binding message, so
                                         // it is fixed when the connection binds.
                                         const char* n = relm_dictionary_get_string(m, "name");
                                         return std::make_shared<CountingHandler>(n);
                                     }};
    // Both slots hold the same class, so the slot number is the only thing that can keep class 9
    // out of the lookup.
    SlotGuard six(6, &named), nine(9, &named);
    auto server = PlexauxServer::sharedServer();
    auto bind = [](ServiceClient& client, uint64_t id, const char* name) {
        relm_object_t m = firstMessage(id);
        if (name) relm_dictionary_set_string(m, "name", name);
        return resultCode(client.send(m));
    };
    // Held by pointer so that this one client can be closed in the middle of the test while the
    // others stay connected.
    auto a = std::make_unique<ServiceClient>(kPlexauxServiceName);
    ServiceClient b(kPlexauxServiceName), otherClass(kPlexauxServiceName),
        unnamed(kPlexauxServiceName);
    ASSERT_EQ(bind(*a, 6, "com.example.vpn"), 0);
    ASSERT_EQ(bind(b, 6, "com.example.other"), 0);
    ASSERT_EQ(bind(otherClass, 9, "com.example.vpn"), 0);
    ASSERT_EQ(bind(unnamed, 6, nullptr), 0);

    auto found = server->configurationClientsWithName("com.example.vpn");
    // Two peers are bound under this name, in slots 6 and 9, and only the one in slot 6 is
    // returned.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->classID(), 6);
    // The connection is tested first because a record may have none; the pid then counts as 0 and
    // the comparison fails.
    EXPECT_EQ(found[0]->connection() ? relm_connection_get_pid(found[0]->connection()) : 0,
              getpid());
    // Lets go of the returned records, so that the test itself holds none of them when the peer
    // leaves.
    found.clear();

    a.reset();  // the peer goes away
    // The server learns of the closed connection some time after the reset, so the lookup is
    // polled instead of checked once.
    EXPECT_TRUE(eventually(
        [&] { return server->configurationClientsWithName("com.example.vpn").empty(); }));
    EXPECT_EQ(server->configurationClientsWithName("com.example.other").size(), 1u);
}

TEST(PlexauxServerEntitlement, OnlyTheBooleanTrueGrantsTheRight) {
    std::string self = selfExecutable();
    // Rights are listed under the executable's path. Client and server are the same process here,
    // so one entry covers each connection of this test.
    gRoot->writeEntitlements(R"({")" + self + R"(": {"entitlements": {
        "right.true": true, "right.false": false, "right.text": "yes",
        "right.list": ["a"], "right.number": 1 }}})");
    // The counter is atomic because the factory raises it on the server's side while the test
    // reads it.
    static std::atomic<int> granted{0};
    static std::string asked;
    const PlexauxDelegateClass gated{
        "TestGatedHandler", [](const relm_object_t& m) {
            std::shared_ptr<PlexauxDelegate> h;
            // The factory applies the entitlement test itself: without the right it returns a null
            // handler, which the client sees as code 22.
            if (PlexauxServer::connection(relm_dictionary_get_remote_connection(m),
                                          asked.c_str())) {
                ++granted;
                h = std::make_shared<CountingHandler>();
            }
            return h;
        }};
    SlotGuard slot(11, &gated);
    char name[256] = {0};
    ASSERT_GT(proc_name(getpid(), name, sizeof name), 0);

    struct Case {
        const char* entitlement;
        bool granted;
    };
    for (const Case& c :
         {Case{"right.true", true}, Case{"right.false", false}, Case{"right.text", false},
          Case{"right.list", false}, Case{"right.number", false}, Case{"right.absent", false}}) {
        SCOPED_TRACE(c.entitlement);
        // Set before the client connects and left alone until the reply is in, so the factory does
        // not read the string while it changes.
        asked = c.entitlement;
        ServerLogCapture log;
        ServiceClient client(kPlexauxServiceName);
        // The counter runs on through the cases, so each case compares it with its value from
        // before the request.
        int before = granted;
        EXPECT_EQ(resultCode(client.send(firstMessage(11))), c.granted ? 0 : 22);
        EXPECT_EQ(granted - before, c.granted ? 1 : 0);
        std::string denial = "Denying connection from " + std::string(name) + " (" +
                             std::to_string(getpid()) + ") because it is missing the " +
                             c.entitlement + " entitlement";
        // The denial line has to appear when the right is refused and stay away when it is
        // granted. The number 1 is refused too: a value that merely counts as true is not enough.
        EXPECT_EQ(log.contains(denial), !c.granted);
    }
}

TEST(PlexauxServerEntitlement, PeerWithoutAProcessNameIsDeniedByPid) {
    // A client connection that never reached a peer has no process behind it.
    relm_connection_t unconnected =
        relm_connection_create_named_service("com.korvane.plexaux.nobody", nullptr, 0);
    ServerLogCapture log;
    // With no process name to print, the line falls back to "process" and the pid, which is 0
    // here.
    EXPECT_FALSE(PlexauxServer::connection(unconnected, kPrivileged));
    EXPECT_TRUE(log.contains(std::string("Denying connection from process 0 because it is "
                                         "missing the ") +
                             kPrivileged + " entitlement"));
    // No ServiceClient owns this connection, so it is cancelled by hand.
    relm_connection_cancel(unconnected);
}

TEST(PlexauxServerReplies, RequestsWithoutReplyAndLocalMessagesGetNothing) {
    // A dictionary made locally has no connection and expects no reply: nothing happens.
    PlexauxServer::sendReplyToMessage(relm_dictionary_create(), 0, relm_string_create("x"));
    SlotGuard slot(1, &kCounting);
    ServiceClient client(kPlexauxServiceName);
    // A first message sent without waiting for a reply still binds; the answer is skipped.
    relm_connection_send_message(client.connection(), firstMessage(1));
    relm_object_t reply = client.send(relm_dictionary_create());
    EXPECT_EQ(resultCode(reply), 0);
    // An empty dictionary would be refused as a first message. The answer 2 therefore shows that
    // the message sent without a reply had bound the connection and was counted.
    EXPECT_EQ(relm_dictionary_get_int64(reply, "result-data"), 2);
    // That round trip came after the skipped answer would have: nothing else arrived.
    client.drain();
    EXPECT_FALSE(client.nextEvent(std::chrono::milliseconds(0)));
}

TEST(PlexauxServerClientRecord, HashMixesPidClassAndIdentity) {
    auto handler = std::make_shared<CountingHandler>();
    // A connected peer: the server runs in this process, so the peer's pid is ours.
    ServiceClient client(kPlexauxServiceName);
    // The round trip makes sure the connection has reached its peer before its pid is read.
    ASSERT_EQ(resultCode(client.send(firstMessage({}, true))), 0);
    ASSERT_EQ(relm_connection_get_pid(client.connection()), getpid());
    // The records are built directly, with the same connection, handler and class, so only their
    // addresses can make the hashes differ.
    PlexauxClient a(client.connection(), handler, 6), b(client.connection(), handler, 6);
    const uint64_t pid = uint64_t(getpid());
    // With pid 100 and class 6 the first part is 100 * 32 + 6 = 3206, which is then XORed with the
    // record's own address.
    EXPECT_EQ(a.hash(), ((pid << 5) + 6u) ^ uint64_t(reinterpret_cast<uintptr_t>(&a)));
    EXPECT_EQ(b.hash(), ((pid << 5) + 6u) ^ uint64_t(reinterpret_cast<uintptr_t>(&b)));
    // Without a connection the pid counts as 0.
    PlexauxClient none(nullptr, handler, 6);
    // The pid part is 0 << 5 = 0, which leaves the class number 6 to be XORed with the address.
    EXPECT_EQ(none.hash(), 6u ^ uint64_t(reinterpret_cast<uintptr_t>(&none)));
}
