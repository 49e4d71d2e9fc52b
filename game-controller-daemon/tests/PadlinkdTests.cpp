// The relay delegate, the daemon's services and the controller stand-in, in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "PKDPadlinkDaemonDelegate.h"
#include "PadlinkDaemon.h"
#include "PadlinkdTestSupport.h"
#include "fundra/DeviceRootTesting.h"
#include "metrova/MetrovaTesting.h"
#include "padlink/PKBundle.h"
#include "relm/FKRelmListener.h"

namespace {

// Polls a condition that another thread brings about, every 5 ms for about ten seconds. The
// condition is tested at least once, and a result of false means that time ran out.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Hands every new peer of an anonymous listener to one of the delegate's accept paths.
class Router final : public FKRelmListenerDelegate {
  public:
    // Must be set before the listener is resumed, since listener() calls it without a check.
    std::function<bool(const std::shared_ptr<FKRelmConnection>&)> accept;
    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& c) override {
        return accept(c);
    }
};

// Replies at once, before requestServiceWithReply returns, so the delegate's reply block has to
// cope with an immediate answer.
class HIDPlugin final : public PKHIDRelmInterface {
  public:
    void ping() override {}
    void requestServiceWithReply(std::function<void(uint64_t)> reply) override { reply(99); }
};

// Runs the real delegate behind an anonymous listener, with the peers in the same process. Every
// peer therefore has the pid of the test itself, which is why the foreground calls below use
// getpid().
class Relay : public ::testing::Test {
  protected:
    void SetUp() override {
        // hid_ is read when a peer arrives, not here, so a test has to set it before it calls
        // client().
        router_->accept = [this](const auto& c) {
            return hid_ ? delegate_->acceptNewConnectionFromHIDPlugin(c)
                        : delegate_->acceptNewConnectionFromPKEnabledApp(c);
        };
        listener_->setDelegate(router_);
        listener_->resume();
    }
    void TearDown() override {
        for (auto& c : clients_) c->invalidate();
        listener_->invalidate();
    }
    std::shared_ptr<FKRelmConnection> client(std::shared_ptr<FKRelmExported> exported,
                                             const FKRelmProtocolDescription& protocol) {
        // The returned connection has been resumed and has sent a ping, but the delegate accepts
        // it on another thread. Callers wait with eventually() before they rely on its counts.
        auto c = FKRelmConnection::initWithListenerEndpoint(listener_->endpoint());
        c->setExportedInterface(FKRelmInterface::interfaceWithProtocol(protocol));
        c->setExportedObject(std::move(exported));
        c->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(PKDRelayOperations::remoteDaemonProxy()));
        c->resume();
        c->remoteObjectProxy()->call<&PKDRelayOperations::ping>();
        clients_.push_back(c);
        return c;
    }

    // Members are built in this order, so the device root is in place before the delegate is made
    // and is removed after the delegate is gone.
    FKTemporaryDeviceRoot root_{"padlinkd-relay"};
    std::shared_ptr<PKDPadlinkDaemonDelegate> delegate_ =
        std::make_shared<PKDPadlinkDaemonDelegate>();
    std::shared_ptr<Router> router_ = std::make_shared<Router>();
    std::shared_ptr<FKRelmListener> listener_ = FKRelmListener::anonymousListener();
    std::vector<std::shared_ptr<FKRelmConnection>> clients_;
    bool hid_ = false;
};

}  // namespace

TEST_F(Relay, AnHIDPluginIsListedFromItsReplyUntilItsConnectionEnds) {
    hid_ = true;
    auto c = client(std::make_shared<HIDPlugin>(), PKHIDRelmInterface::protocol());
    ASSERT_TRUE(eventually([&] { return delegate_->hidConnectionCount() == 1; }));
    c->invalidate();
    ASSERT_TRUE(eventually([&] { return delegate_->hidConnectionCount() == 0; }));
}

TEST_F(Relay, ForegroundByPidAndTheInputModeReset) {
    auto recorder = std::make_shared<RecordingApp>();
    auto app = client(recorder, PadlinkClientProtocol::protocol());
    // Acceptance is asynchronous; without this wait the foreground count below could still be 0.
    ASSERT_TRUE(eventually([&] { return delegate_->appConnectionCount() == 1; }));
    EXPECT_EQ(delegate_->foregroundAppConnectionCount(), 1u);  // foreground from the start

    delegate_->appDidEnterBackgroundWithPID(::getpid() + 100000);  // no such app
    EXPECT_EQ(delegate_->foregroundAppConnectionCount(), 1u);
    delegate_->appDidEnterBackgroundWithPID(::getpid());
    EXPECT_EQ(delegate_->foregroundAppConnectionCount(), 0u);
    // No app is in the foreground, so this value is lost. The first recorded call being 0.25, not
    // 0.5, confirms it.
    delegate_->controllerWithUDIDSetValue(3, 0.5, 4, false);
    delegate_->appWillEnterForegroundWithPID(::getpid());
    // The repeated notice must not enter the app twice, or each value would reach it twice; the
    // count stays 1.
    delegate_->appWillEnterForegroundWithPID(::getpid());
    EXPECT_EQ(delegate_->foregroundAppConnectionCount(), 1u);
    delegate_->controllerWithUDIDSetValue(3, 0.25, 4, false);
    EXPECT_EQ(recorder->calls.take(), "value 3 4 0.25");

    // The relayed touch and the pause rule.
    delegate_->controllerWithUDIDSetValue(3, 1.0, PKDElementPause, false);
    // The pause just before had forward false and leaves no record, so this touch is the next
    // call. With down false its position 7, 8 arrives as 0, 0.
    delegate_->microControllerWithUDID(3, 7, 8, 1, false);
    EXPECT_EQ(recorder->calls.take(), "touch 3 0 0 0");

    // A background app that ends leaves the input mode alone; a foreground one resets it.
    PKSetRemoteInputMode(5);
    // Has to precede the invalidate, because what counts is the app's state when its connection
    // ends.
    delegate_->appDidEnterBackgroundWithPID(::getpid());
    app->invalidate();
    // The mode is checked only after the delegate has dropped the app; checked earlier, a 5 might
    // just mean that nothing had happened yet.
    ASSERT_TRUE(eventually([&] { return delegate_->appConnectionCount() == 0; }));
    EXPECT_EQ(PKRemoteInputMode(), 5u);
    // A new app starts in the foreground, so ending its connection is enough to bring the mode
    // back to 0.
    client(std::make_shared<RecordingApp>(), PadlinkClientProtocol::protocol())->invalidate();
    ASSERT_TRUE(eventually([&] { return PKRemoteInputMode() == 0; }));
}

TEST_F(Relay, TheRemotesControllerHasNoMotionElements) {
    for (bool remote : {false, true}) {
        // Different hashes keep the two passes apart, so handlers set on one controller cannot
        // show up on the other. Both have the motion profile, which leaves the remote flag as the
        // only cause of the difference.
        auto c = PKController::controllerWithDeviceHash(remote ? 501 : 502, "x",
                                                        PKProfileGamepad | PKProfileMotion, remote);
        delegate_->addController(c, false);
        EXPECT_EQ(c->hasMotionValueChangedHandler(), !remote);
        EXPECT_TRUE(c->hasValueChangedHandler(PKInput::ButtonA));
        EXPECT_FALSE(c->hasValueChangedHandler(PKInput::ButtonHome));  // no extended profile
    }
}

TEST(PadlinkElements, EveryInputHasItsElementAnd22And23AreNeverProduced) {
    // A set drops duplicates, so its size equals PKInput::Count only if no two inputs share an
    // element.
    std::set<int32_t> seen;
    for (int i = 0; i < int(PKInput::Count); ++i) seen.insert(PKDElementForInput(PKInput(i)));
    EXPECT_EQ(seen.size(), size_t(PKInput::Count));
    EXPECT_FALSE(seen.count(22));
    EXPECT_FALSE(seen.count(23));
    EXPECT_FALSE(seen.count(-1));
    EXPECT_EQ(PKDElementForInput(PKInput::ButtonA), 4);
    EXPECT_EQ(PKDElementForInput(PKInput::RightThumbstickButton), 25);
    EXPECT_EQ(PKDElementForInput(PKInput::ButtonOptions), 29);
}

TEST(PadlinkPeers, RolesComeFromWhereTheExecutableIsInstalled) {
    struct Case {
        const char* path;
        bool hid, vaxtra;
    };
    // The near misses matter most: "/usr/libexecs/x" shares only the leading characters of the
    // directory, and "/Applications/usr/libexec/app" has it in the middle. A bare prefix or
    // substring test would give both the plug-in role. An empty path has no role.
    for (const Case& c :
         {Case{"/usr/libexec", true, false}, Case{"/usr/libexec/hid", true, false},
          Case{"/usr/libexecs/x", false, false},
          Case{"/Applications/usr/libexec/app", false, false},
          Case{"/System/Library/PrivateFrameworks/Vaxtra.framework/Support", false, true},
          Case{"/Apps/x/System/Library/PrivateFrameworks/Vaxtra.framework/Support", false, false},
          Case{"", false, false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PKPathIsWithin(c.path, kPKDHIDPluginDirectory), c.hid);
        EXPECT_EQ(PKPathIsWithin(c.path, kPKDVaxtraSupportDirectory), c.vaxtra);
    }
    FKTemporaryDeviceRoot root{"padlinkd-bundle"};
    auto bundle = PKBundleWithPID(::getpid());
    // A bundle is still found for a program outside the root; only its resource path is empty.
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->resourcePath, "");  // the test program lives outside the device root
}

TEST(PadlinkController, ArchivesRoundTripToTheLiveControllerAndBadOnesAreRefused) {
    // The hash is above the largest signed 64-bit number, and archives store it with encodeInt64.
    // As a signed value it is -2, so the round trip works only if the bits come back unchanged.
    auto c = PKController::controllerWithDeviceHash(UINT64_MAX - 1, "pad", PKProfileGamepad, true);
    FKErrorPtr error;
    auto data = FKKeyedArchiver::archivedDataWithRootObject(FKValue(c), true, &error);
    ASSERT_TRUE(data);
    FKValue back =
        FKKeyedUnarchiver::unarchivedObjectOfClass(PKController::kClassName, *data, &error);
    // Compares pointers, not contents: decoding has to return the controller that is already live
    // for this hash.
    EXPECT_EQ(back.asObject<PKController>().get(), c.get());

    // Archives under the class name PKController but with fields of the test's choice, so decoding
    // runs PKController::initWithCoder on data a real controller would not write.
    class Forged final : public FKObject {
      public:
        Forged(FKValue profiles, FKValue vendor) : profiles_(profiles), vendor_(vendor) {}
        std::string className() const override { return "PKController"; }
        void encodeWithCoder(FKCoder& coder) const {
            coder.encodeInt64(5, "deviceHash");
            // An empty value leaves the key out altogether, which gives the case of a missing
            // field.
            if (profiles_) coder.encodeObject(profiles_, "profiles");
            coder.encodeObject(vendor_, "vendorName");
        }
        FKValue profiles_, vendor_;
    };
    // Replaces the process-wide registration of PKController, so that Forged objects can be
    // encoded under that name while decoding stays the real one. It has to be undone at the end of
    // the test.
    FKRegisterSecureCodingClass(
        "PKController",
        [](const FKObject& o, FKCoder& coder) {
            if (auto f = dynamic_cast<const Forged*>(&o))
                f->encodeWithCoder(coder);
            else
                static_cast<const PKController&>(o).encodeWithCoder(coder);
        },
        [](FKDecoder& d) -> FKObjectPtr { return PKController::initWithCoder(d); });
    // Each case spoils one field: profiles of 8, of -1 and absent, then a vendorName of 300
    // characters and one that is a number.
    for (const Forged& f :
         {Forged(FKValue(8), FKValue("x")), Forged(FKValue(-1), FKValue("x")),
          Forged(FKValue(), FKValue("x")), Forged(FKValue(1), FKValue(std::string(300, 'v'))),
          Forged(FKValue(1), FKValue(7))}) {
        auto forged = FKKeyedArchiver::archivedDataWithRootObject(
            FKValue(std::make_shared<Forged>(f)), true, &error);
        // The archive itself has to succeed, so that the empty result below comes from decoding.
        ASSERT_TRUE(forged);
        EXPECT_TRUE(FKKeyedUnarchiver::unarchivedObjectOfClass("PKController", *forged).isNone());
    }
    // Puts the normal registration back, because later tests in this process share it.
    FKRegisterSecureCodingClass<PKController>(PKController::kClassName);
}

TEST(PadlinkDaemonServices, TheFrameworksFindTheDaemonsServices) {
    FKTemporaryDeviceRoot root{"padlinkd-services"};
    auto daemon = PadlinkDaemon::sharedInstance();
    // The lookup has to give the very objects the daemon holds, so both sides work on the same
    // state.
    EXPECT_EQ(PKLookupService(PKAnalyticsProtocol), daemon->analytics());
    EXPECT_EQ(PKLookupService(PKUserDefaultsProtocol), daemon->defaults());
    EXPECT_EQ(PKLookupService(PKSSettingsStoreServiceProtocol), daemon->settingsStore());
    EXPECT_EQ(PKLookupService("PKSomethingElse"), nullptr);
    EXPECT_EQ(daemon->defaults()->suiteName(), "com.korvane.Padlink");

    // The record of sent events is shared by the whole process, so it is cleared before and after
    // use.
    MetrovaTestingReset();
    auto& a = *daemon->analytics();
    a.sendEvent("one", FKDictionary{{"k", FKValue(1)}});
    relm_object_t payload = relm_dictionary_create();
    relm_dictionary_set_int64(payload, "n", 2);
    a.sendEvent("two", payload);
    // An empty dictionary still counts as a payload and is sent; only a builder that returns
    // nothing, or a relm null in the variant below, cancels the event.
    EXPECT_TRUE(a.sendEventWithPayloadBuilder("three", [] { return FKDictionary{}; }));
    EXPECT_FALSE(
        a.sendEventWithPayloadBuilder("none", [] { return std::optional<FKDictionary>(); }));
    EXPECT_TRUE(a.sendEventWithRelmPayloadBuilder("four", [] { return relm_dictionary_create(); }));
    EXPECT_FALSE(a.sendEventWithRelmPayloadBuilder("none", [] { return relm_null_create(); }));
    auto sent = MetrovaTestingSentEvents();
    // The two cancelled events leave no trace, so the list is one, two, three, four, and indexes 1
    // and 3 are the relm payloads.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].eventName, "two");
    EXPECT_EQ(FKValue(sent[1].payload).objectForKey("n"), FKValue(2));
    EXPECT_EQ(sent[3].eventName, "four");
    MetrovaTestingReset();

    // The settings store keeps each controller's settings in the daemon's suite.
    ASSERT_TRUE(daemon->settingsStore()->setSettings({{"swap", FKValue(true)}}, "pad-1"));
    EXPECT_EQ(FKValue(daemon->settingsStore()->settingsForController("pad-1")).objectForKey("swap"),
              FKValue(true));
    // A controller with no stored settings gives an empty dictionary and does not see those of
    // "pad-1".
    EXPECT_TRUE(daemon->settingsStore()->settingsForController("pad-2").empty());

    // Agent registrations: one per user, replaced and removed by user.
    auto r1 = _PKAgentConnectionRegistration::initWithUserIdentifier(501);
    // Any object will do here, as the test only watches whether the daemon lets go of it.
    r1->connectionInvalidationRegistration = std::make_shared<int>(1);
    daemon->registerAgentConnection(r1);
    // A different object for the same user 501, so the removal has to match by user and not by
    // pointer. It clears the invalidation registration of r1, the one that was stored.
    daemon->unregisterAgentConnection(_PKAgentConnectionRegistration::initWithUserIdentifier(501));
    EXPECT_FALSE(r1->connectionInvalidationRegistration);
}

TEST(PadlinkDaemonServices, AConnectionToAnotherServiceIsRefusedAndItsClientStays) {
    FKTemporaryDeviceRoot root{"padlinkd-unknown"};
    auto daemon = PadlinkDaemon::sharedInstance();
    auto listener = FKRelmListener::anonymousListener();
    // The daemon is the delegate of a listener that is none of its own services, which leads it to
    // the refusal.
    listener->setDelegate(daemon);
    listener->resume();
    auto invalidated = std::make_shared<Inbox<bool>>();
    auto c = FKRelmConnection::initWithListenerEndpoint(listener->endpoint());
    // Set before resume, so a refusal that comes at once is not missed.
    c->setInvalidationHandler([invalidated] { invalidated->put(true); });
    c->setRemoteObjectInterface(
        FKRelmInterface::interfaceWithProtocol(PKDRelayOperations::remoteDaemonProxy()));
    c->resume();
    c->remoteObjectProxy()->call<&PKDRelayOperations::ping>();
    // Blocks until the refusal has reached this side, so the daemon's counts below are read after
    // its decision.
    EXPECT_TRUE(invalidated->take());
    EXPECT_EQ(daemon->clientCount(), 1u);  // this process, registered before the refusal
    // A client without an active device does not hold the transaction.
    EXPECT_FALSE(daemon->holdsClientTransaction());
    listener->invalidate();
}
