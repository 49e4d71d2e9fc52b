/*
 * Exercises typed remote calls end to end, with client and service in the same process. The
 * fixture starts a listener and a client for each test; the Delegate gives every accepted
 * connection its own Service, and calls go out through a proxy. Replies, errors and connection
 * events are put into Inbox objects, where the test thread waits for them. To show that something
 * did not happen, a test first completes a ping on the same connection and then checks that the
 * inbox is empty.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "RelmTestSupport.h"
#include "fundra/FKKeyedArchiver.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmListener.h"
#include "system/Dispatch.h"
#include "system/LogTesting.h"

namespace {

// A small codable object that the interface has to allow by name. Encoding and decoding must use
// the same key, "name".
class TestScheme final : public FKObject {
  public:
    explicit TestScheme(std::string n) : name(std::move(n)) {}
    std::string name;
    std::string className() const override { return "TestScheme"; }
    void encodeWithCoder(FKCoder& coder) const { coder.encodeObject(FKValue(name), "name"); }
    static std::shared_ptr<TestScheme> initWithCoder(FKDecoder& decoder) {
        auto v = decoder.decodeObjectOfClass(FKStringClassName, "name");
        // A missing name or one that is not a string makes decoding fail instead of giving a
        // scheme with an empty name.
        if (!v.asString()) return nullptr;
        return std::make_shared<TestScheme>(*v.asString());
    }
};

// Not allowed anywhere unless an interface says so.
class SecretThing final : public FKObject {
  public:
    std::string className() const override { return "SecretThing"; }
    void encodeWithCoder(FKCoder&) const {}
    static std::shared_ptr<SecretThing> initWithCoder(FKDecoder&) {
        return std::make_shared<SecretThing>();
    }
};

using Schemes = std::vector<std::shared_ptr<const TestScheme>>;

// The contract both sides share: the service implements it, and the client names its methods as
// template arguments of a call.
class TestProtocol : public FKRelmExported {
  public:
    virtual void ping(std::function<void(bool)> reply) = 0;
    virtual void greet(std::string name, int64_t times,
                       std::function<void(std::string, FKErrorPtr)> reply) = 0;
    virtual void note(std::string text) = 0;
    virtual void countSchemes(Schemes schemes, FKDictionary options,
                              std::function<void(uint64_t)> reply) = 0;
    virtual void takeObject(std::shared_ptr<const FKObject> object,
                            std::function<void(bool)> reply) = 0;
    virtual void forget(std::function<void(bool)> reply) = 0;
    virtual void whoAmI(std::function<void(int64_t, FKValue)> reply) = 0;
    virtual void answerTwice(std::function<void(int64_t)> reply) = 0;

    // Built once, on first use, and kept for the rest of the program. The strings identify the
    // operations elsewhere too: the one given to setClasses must match the one registered here.
    static const FKRelmProtocol<TestProtocol>& protocol() {
        static const auto p =
            FKRelmProtocol<TestProtocol>("TestProtocol")
                .operation<&TestProtocol::ping>("pingWithReply:")
                .operation<&TestProtocol::greet>("greet:times:reply:")
                .operation<&TestProtocol::note>("note:")
                .operation<&TestProtocol::countSchemes>("countSchemes:options:reply:")
                .operation<&TestProtocol::takeObject>("takeObject:reply:")
                .operation<&TestProtocol::forget>("forgetWithReply:")
                .operation<&TestProtocol::whoAmI>("whoAmIWithReply:")
                .operation<&TestProtocol::answerTwice>("answerTwiceWithReply:");
        return p;
    }
};

// The service side of the contract, with some operations that misbehave on purpose. There is one
// per accepted connection, but all of them write to the same notes inbox.
class Service final : public TestProtocol {
  public:
    explicit Service(std::shared_ptr<Inbox<std::string>> notes) : notes_(std::move(notes)) {}
    void ping(std::function<void(bool)> reply) override { reply(true); }
    void greet(std::string name, int64_t times,
               std::function<void(std::string, FKErrorPtr)> reply) override {
        // Reports the failure through the ordinary reply, so the client sees it in its reply block
        // and not in its error handler.
        if (times < 0) return reply("", FKError::make("TestDomain", 7, "negative"));
        std::string out;
        for (int64_t i = 0; i < times; ++i) out += "hello " + name + ";";
        reply(out, nullptr);
    }
    void note(std::string text) override { notes_->put(text); }
    void countSchemes(Schemes schemes, FKDictionary options,
                      std::function<void(uint64_t)> reply) override {
        // Packs both sizes into one number so that a single reply proves both arguments arrived:
        // two schemes and one option give 2 + 1 * 100 = 102.
        reply(schemes.size() + options.size() * 100);
    }
    void takeObject(std::shared_ptr<const FKObject>, std::function<void(bool)> reply) override {
        reply(true);
    }
    void forget(std::function<void(bool)>) override {}  // drops the reply
    void answerTwice(std::function<void(int64_t)> reply) override {
        reply(1);
        // The surplus reply that ASecondReplyIsDropped looks for.
        reply(2);
    }
    void whoAmI(std::function<void(int64_t, FKValue)> reply) override {
        // Looked up inside the running operation, which is where the caller's connection is
        // current. The -1 keeps a missing connection distinct from a real process id.
        auto c = FKRelmConnection::currentConnection();
        reply(c ? c->processIdentifier() : -1,
              c ? c->valueForEntitlement("com.korvane.test.right") : FKValue());
    }

  private:
    std::shared_ptr<Inbox<std::string>> notes_;
};

// Accepts every connection and passes what happens on the service side to the test. The inboxes
// are shared pointers because services and handlers hold on to them as well.
class Delegate final : public FKRelmListenerDelegate {
  public:
    std::shared_ptr<Inbox<std::string>> notes = std::make_shared<Inbox<std::string>>();
    std::shared_ptr<Inbox<std::shared_ptr<FKRelmConnection>>> accepted =
        std::make_shared<Inbox<std::shared_ptr<FKRelmConnection>>>();
    std::shared_ptr<Inbox<std::string>> ends = std::make_shared<Inbox<std::string>>();

    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& c) override {
        auto interface = FKRelmInterface::interfaceWithProtocol(TestProtocol::protocol());
        interface->setClasses({"TestScheme"}, "countSchemes:options:reply:", 0, false);
        c->setExportedInterface(interface);
        c->setExportedObject(std::make_shared<Service>(notes));
        // The handler captures the inbox and not this, so it does not depend on the delegate still
        // being alive.
        auto e = ends;
        c->setInvalidationHandler([e] { e->put("invalidated"); });
        // Comes after the interface, object and handler are set, so that a call or an ending that
        // arrives at once finds them in place.
        c->resume();
        accepted->put(c);
        return true;
    }
};

// Gives each test a fresh listener, connection and asynchronous proxy. The client's handlers
// capture the fixture, which is why TearDown waits for the invalidation event before the members
// go away.
class FKRelm : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        FKRegisterSecureCodingClass<TestScheme>("TestScheme");
        // Registered although no interface allows it, so that a refusal is due to the allowed
        // classes and not to an unknown name.
        FKRegisterSecureCodingClass<SecretThing>("SecretThing");
    }
    void SetUp() override {
        // The service is up before the client is created, so the first call has something to
        // connect to.
        listener = FKRelmListener::initWithMachServiceName("com.korvane.test.fk");
        listener->setDelegate(delegate);
        listener->resume();
        client = FKRelmConnection::initWithMachServiceName("com.korvane.test.fk");
        client->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(TestProtocol::protocol()));
        client->setInterruptionHandler([this] { clientEvents.put("interrupted"); });
        client->setInvalidationHandler([this] { clientEvents.put("invalidated"); });
        client->resume();
        proxy = client->remoteObjectProxyWithErrorHandler([this](FKErrorPtr e) { errors.put(e); });
    }
    void TearDown() override {
        client->invalidate();
        // Takes one event and waits up to ten seconds for it. A test that has already consumed the
        // invalidation must put another entry in, or this fails.
        clientEvents.take();
        listener->invalidate();
    }

    // Declared first so that it is destroyed last, after the listener and the client.
    TempRoot root;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<FKRelmListener> listener;
    std::shared_ptr<FKRelmConnection> client;
    std::shared_ptr<FKRelmRemoteProxy> proxy;
    Inbox<FKErrorPtr> errors;
    Inbox<std::string> clientEvents;
};

}  // namespace

TEST_F(FKRelm, ReplyOperationsAnswerTheirCaller) {
    Inbox<bool> pong;
    // The block refers to a local inbox. That works because take() waits for the reply before the
    // inbox goes out of scope.
    proxy->call<&TestProtocol::ping>([&](bool v) { pong.put(v); });
    EXPECT_TRUE(pong.take());

    Inbox<std::pair<std::string, FKErrorPtr>> greetings;
    proxy->call<&TestProtocol::greet>(std::string("ann"), int64_t(2),
                                      [&](std::string s, FKErrorPtr e) {
                                          greetings.put({s, e});
                                      });
    auto g = greetings.take();
    EXPECT_EQ(g.first, "hello ann;hello ann;");
    EXPECT_FALSE(g.second);
    // A negative count makes the service reply with an error. The error's domain and code must
    // survive the trip.
    proxy->call<&TestProtocol::greet>(std::string("bob"), int64_t(-1),
                                      [&](std::string s, FKErrorPtr e) {
                                          greetings.put({s, e});
                                      });
    g = greetings.take();
    ASSERT_TRUE(g.second);
    EXPECT_EQ(g.second->domain(), "TestDomain");
    EXPECT_EQ(g.second->code(), 7);
}

// These operations have no reply to wait for, so the test watches the service's own inbox, and the
// order of the two takes is the order of arrival.
TEST_F(FKRelm, OneWayOperationsArriveInOrder) {
    proxy->call<&TestProtocol::note>(std::string("first"));
    proxy->call<&TestProtocol::note>(std::string("second"));
    EXPECT_EQ(delegate->notes->take(), "first");
    EXPECT_EQ(delegate->notes->take(), "second");
}

TEST_F(FKRelm, ObjectArgumentsDecodeOnlyWithAllowedClasses) {
    Inbox<uint64_t> counts;
    Schemes schemes{std::make_shared<TestScheme>("a"), std::make_shared<TestScheme>("b")};
    FKDictionary options{{"k", FKValue(true)}};
    proxy->call<&TestProtocol::countSchemes>(schemes, options, [&](uint64_t n) { counts.put(n); });
    EXPECT_EQ(counts.take(), 102u);

    // takeObject allows no class for its argument: the call is refused, the error handler runs.
    Inbox<bool> taken;
    proxy->call<&TestProtocol::takeObject>(
        std::shared_ptr<const FKObject>(std::make_shared<SecretThing>()),
        [&](bool v) { taken.put(v); });
    // The refusal comes back to the caller as an error, so the test need not wait for a timeout.
    auto e = errors.take();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), FKCoderReadCorruptError);
    // The operation never ran: after a round trip on the same connection, no reply came.
    Inbox<bool> pong;
    proxy->call<&TestProtocol::ping>([&](bool v) { pong.put(v); });
    EXPECT_TRUE(pong.take());
    EXPECT_TRUE(taken.empty());
}

// The service lets go of the reply function without calling it. The client must be told, or the
// caller would wait for ever.
TEST_F(FKRelm, DroppedReplyReachesTheErrorHandler) {
    proxy->call<&TestProtocol::forget>([](bool) { FAIL() << "no reply was sent"; });
    auto e = errors.take();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), FKRelmConnectionReplyInvalid);
}

// A reply sent again is dropped (and logged): the caller hears the first one only.
TEST_F(FKRelm, ASecondReplyIsDropped) {
    // Must exist before the call, so that the message logged for the second reply is captured.
    LogCapture capture;
    Inbox<int64_t> answers;
    proxy->call<&TestProtocol::answerTwice>([&](int64_t v) { answers.put(v); });
    EXPECT_EQ(answers.take(), 1);
    // After a later round trip on the same connection, no second answer came.
    Inbox<bool> pong;
    proxy->call<&TestProtocol::ping>([&](bool v) { pong.put(v); });
    EXPECT_TRUE(pong.take());
    EXPECT_TRUE(answers.empty());
    // Read after the ping, because the first answer can reach the client before the service has
    // made its second reply.
    EXPECT_TRUE(capture.containsFragment("A reply was sent more than once"));
}

TEST_F(FKRelm, PeerIdentityAndEntitlementsReachTheService) {
    // The pieces join into a JSON object keyed by the path of this executable, since the test
    // program is itself the client being looked up.
    root.writeEntitlements(R"({")" + selfExecutable() +
                           R"(": {"entitlements": {"com.korvane.test.right": ["a", "b"]}}})");
    Inbox<std::pair<int64_t, FKValue>> answers;
    proxy->call<&TestProtocol::whoAmI>([&](int64_t pid, FKValue v) { answers.put({pid, v}); });
    auto a = answers.take();
    // Both ends live in this process, so the peer's id is the test's own.
    EXPECT_EQ(a.first, ::getpid());
    ASSERT_TRUE(a.second.asArray());
    EXPECT_EQ(a.second.count(), 2u);
}

TEST_F(FKRelm, ServiceEndingInterruptsTheClientAndInvalidatesTheServerSide) {
    Inbox<bool> pong;
    // A finished round trip ensures that the connection exists on both sides before one of them is
    // ended.
    proxy->call<&TestProtocol::ping>([&](bool v) { pong.put(v); });
    pong.take();
    auto serverSide = delegate->accepted->take();
    // The two sides see this differently: the service's connection is invalidated for good, while
    // the client's is merely interrupted and can be used again.
    serverSide->invalidate();
    EXPECT_EQ(delegate->ends->take(), "invalidated");
    EXPECT_EQ(clientEvents.take(), "interrupted");
    // The next call reconnects.
    proxy->call<&TestProtocol::ping>([&](bool v) { pong.put(v); });
    EXPECT_TRUE(pong.take());
}

TEST_F(FKRelm, ClientEndingInvalidatesTheServerSide) {
    Inbox<bool> pong;
    proxy->call<&TestProtocol::ping>([&](bool v) { pong.put(v); });
    pong.take();
    // When the client ends the connection itself, both sides report an invalidation and no
    // interruption is expected.
    client->invalidate();
    EXPECT_EQ(clientEvents.take(), "invalidated");
    EXPECT_EQ(delegate->ends->take(), "invalidated");
    clientEvents.put("done");  // for TearDown
}

// A synchronous proxy's call returns once its reply block (or error handler) has run, on the
// calling thread.
TEST_F(FKRelm, SynchronousProxyCallsAnswerOnTheCallingThreadBeforeTheyReturn) {
    // A plain vector without a lock is enough, because the callbacks run on this thread.
    std::vector<FKErrorPtr> failures;
    const auto caller = std::this_thread::get_id();
    auto sync = client->synchronousRemoteObjectProxyWithErrorHandler([&](FKErrorPtr e) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        failures.push_back(e);
    });
    std::vector<std::pair<std::string, FKErrorPtr>> greetings;
    for (int64_t times : {int64_t(2), int64_t(-1)})
        sync->call<&TestProtocol::greet>(std::string("ann"), times,
                                         [&](std::string s, FKErrorPtr e) {
                                             EXPECT_EQ(std::this_thread::get_id(), caller);
                                             greetings.push_back({s, e});
                                         });
    // Checked at once, without waiting: both replies must already be there. The second call's
    // error arrives in the reply block, so failures is still empty at this point.
    ASSERT_EQ(greetings.size(), 2u);
    EXPECT_EQ(greetings[0].first, "hello ann;hello ann;");
    EXPECT_FALSE(greetings[0].second);
    ASSERT_TRUE(greetings[1].second);
    EXPECT_EQ(greetings[1].second->code(), 7);

    // A dropped reply and a refused call reach the error handler before the call returns.
    sync->call<&TestProtocol::forget>([](bool) { FAIL() << "no reply was sent"; });
    // Exactly one entry shows that the handler ran once, before the call returned, and that the
    // earlier error reply did not reach it.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]->code(), FKRelmConnectionReplyInvalid);
    sync->call<&TestProtocol::takeObject>(
        std::shared_ptr<const FKObject>(std::make_shared<SecretThing>()),
        [](bool) { FAIL() << "the call was refused"; });
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1]->code(), FKCoderReadCorruptError);
    // One-way calls go out as before.
    sync->call<&TestProtocol::note>(std::string("after"));
    // With no reply to block on, the call may return before the service has run, so this goes
    // through the waiting inbox.
    EXPECT_EQ(delegate->notes->take(), "after");
    EXPECT_TRUE(errors.empty()) << "the asynchronous proxy's handler saw a synchronous failure";
}
