// The service front in process: the shared store outlives the last connection by 30 seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TallyidTestSupport.h"
#include "front/LGRelmServiceInterface.h"
#include "front/ServiceDelegate.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmListener.h"
#include "relm/testing/SelfExecutable.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"
#include "system/RunLoop.h"

namespace {

// Runs the service delegate behind an anonymous listener, with client and service in one process.
// askOnce opens a connection, waits for an answer and then for the connection to be torn down, so
// when it returns the idle period has its starting point. The test moves a manual clock across
// that period and reads the captured log to tell whether a store was created, reused or released.
class Front : public TallyidTest {
  protected:
    void SetUp() override {
        TallyidTest::SetUp();
        // The entitlement entry is keyed by this test's own executable, because the test is also
        // the client. It goes into the root that the base SetUp prepared, before the listener
        // starts.
        root().write("etc/relm/entitlements.json", R"({ ")" + selfExecutable() + R"(": {
            "entitlements": { "com.korvane.security.exception.mach-lookup.global-name":
                              ["com.korvane.Tallyid"] } } })");
        log_ = std::make_unique<LogCapture>();
        delegate_ = std::make_shared<ServiceDelegate>();
        listener_ = FKRelmListener::anonymousListener();
        listener_->setDelegate(delegate_);
        listener_->resume();
    }
    void TearDown() override {
        // Stops the listener before its delegate is dropped. The log capture outlives both, and
        // the base class takes its environment down last.
        listener_->invalidate();
        listener_.reset();
        delegate_.reset();
        log_.reset();
        TallyidTest::TearDown();
    }

    // Asks for a client scheme's secret on a new connection and closes it.
    void askOnce() {
        auto c = FKRelmConnection::initWithListenerEndpoint(listener_->endpoint());
        c->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(LGRelmServiceInterface::protocol()));
        c->resume();
        std::atomic<bool> replied{false};
        // The error handler sets the flag too, so a failed call ends the wait at once. A set flag
        // therefore means an answer came, not that it held a secret.
        c->remoteObjectProxyWithErrorHandler([&](FKErrorPtr) { replied = true; })
            ->call<&LGRelmServiceInterface::secretForScheme>(
                LGIDScheme::initWithNamespace("front", LGIDTypeClient), FKDictionary{},
                std::function<void(std::shared_ptr<const LGIDSecret>, FKErrorPtr)>(
                    [&](std::shared_ptr<const LGIDSecret>, FKErrorPtr) { replied = true; }));
        // Returns as soon as the flag is set, or after 10 seconds.
        SystemRunLoop::runFor(10, [&] { return replied.load(); });
        EXPECT_TRUE(replied);
        c->invalidate();
        // Starts from the count saved by the previous call, not a fresh one: the line may already
        // have been logged since invalidate(), and a fresh count would then wait for one more. On
        // the first call the wait is for more than 0, on the second for more than 1.
        const size_t before = invalidations_;
        SystemRunLoop::runFor(
            10, [&] { return count("Ledgra: Tallyid Relm connection invalidated") > before; });
        invalidations_ = count("Ledgra: Tallyid Relm connection invalidated");
    }
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const auto& m : log_->messages()) n += m == line;
        return n;
    }

    std::unique_ptr<LogCapture> log_;
    std::shared_ptr<ServiceDelegate> delegate_;
    std::shared_ptr<FKRelmListener> listener_;
    size_t invalidations_ = 0;
};

TEST_F(Front, TheSharedStoreOutlivesTheLastConnectionByThirtySeconds) {
    // Must exist before the first connection, so that the store's timing runs on this clock.
    ManualClock clock;
    askOnce();
    EXPECT_EQ(count("Ledgra: Tallyid shared secret store created"), 1u);
    clock.advance(20);
    askOnce();
    EXPECT_EQ(count("Ledgra: Tallyid shared secret store created"), 1u)
        << "a connection within 30 seconds finds the same store";
    EXPECT_EQ(count("Ledgra: Tallyid shared secret store released"), 0u);
    // 31 seconds after the second connection closed, just past the limit. The first closed 51
    // seconds ago, yet the store was still there until now, so the second connection restarted the
    // wait.
    clock.advance(31);
    EXPECT_TRUE(delegate_->secretStoreReleased());
    EXPECT_EQ(count("Ledgra: Tallyid shared secret store released"), 1u);
    askOnce();
    EXPECT_EQ(count("Ledgra: Tallyid shared secret store created"), 2u)
        << "a later one, a new store";
    // Runs out the second store's 30 seconds while the manual clock still exists.
    clock.advance(31);
}

}  // namespace
