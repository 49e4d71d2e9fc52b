// The accessory diagnostics extension on a private device root with the home framework's
// fixtures and the manual clock: the waits for home data and for transfers, what a late
// completion or a repeated home update may and may not do.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "AccessoryDiagnosticsExtension.h"
#include "DomvarprobeFixtures.h"
#include "domvar/DVAccessoryDiagnosticsTesting.h"
#include "domvar/DomvarTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "system/ClockTesting.h"
#include "system/LogTesting.h"

using namespace domvarprobe_testing;

namespace {

// One request running on a worker, as the host's thread would run it.
struct Request {
    // Guards done and paths, which the worker writes and the test thread reads.
    std::mutex mutex;
    // Set under the same lock as paths and after them, so a test that sees true also finds the
    // list complete.
    bool done = false;
    std::vector<std::string> paths;

    bool isDone() {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
    std::vector<std::string> result() {
        std::lock_guard<std::mutex> lock(mutex);
        return paths;
    }
};

class AccessoryDiagnostics : public ::testing::Test {
  protected:
    // The device root already exists here as a member. The log configuration is written first and
    // then reloaded, with stderr and file output off, so the tests read messages from the capture.
    // Both resets come before a test loads its own homes.
    void SetUp() override {
        root_.write("/etc/log.conf", "level = debug\nprivate_data = 1\nstderr = 0\nfile = 0\n");
        LogTestingReloadConfiguration();
        DomvarTesting::reset();
        DVAccessoryDiagnosticsTesting::reset();
    }
    // Settling comes first, so that work a test left running comes to rest before the fixtures
    // under it are reset.
    void TearDown() override {
        clock_.settle();
        DomvarTesting::reset();
        DVAccessoryDiagnosticsTesting::reset();
        LogTestingReloadConfiguration();
    }

    // The three fixtures are built from the same list because they refer to each other by home and
    // accessory id. A failed ASSERT here returns from this helper only, not from the calling test.
    void load(const std::vector<Home>& homes) {
        ASSERT_TRUE(DomvarTesting::loadFixture(storeJSON(homes)));
        ASSERT_TRUE(DVAccessoryDiagnosticsTesting::loadResidents(residentsJSON(homes)));
        ASSERT_TRUE(DVAccessoryDiagnosticsTesting::loadDiagnostics(diagnosticsJSON(homes)));
    }

    // The block holds its own reference to the extension and to the request, so either may be
    // dropped by the test while the worker runs. Because the clock has settled on return, isDone()
    // can be checked at once without sleeping or polling.
    std::shared_ptr<Request> start(FKDictionary parameters = {}) {
        auto request = std::make_shared<Request>();
        dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0),
                       [request, extension = extension_, parameters] {
                           auto items = extension->attachmentsForParameters(parameters);
                           std::lock_guard<std::mutex> lock(request->mutex);
                           for (const auto& i : items) request->paths.push_back(i->path());
                           request->done = true;
                       });
        // Runs until the request waits (or has answered).
        clock_.settle();
        return request;
    }

    // Compares whole messages, so callers must include prefix_ and the final punctuation.
    size_t count(const std::string& message) const {
        size_t n = 0;
        for (const auto& m : log_.messages()) n += m == message;
        return n;
    }

    // Leaves the residents at their default, which makes this device the primary resident of the
    // home.
    static Home homeWith(std::vector<Accessory> accessories) {
        return Home{homeId(1), "Home", std::move(accessories)};
    }

    // Members are destroyed in reverse order, so the extension reference goes first, then the log
    // capture and the clock, and the device root goes last.
    FKTemporaryDeviceRoot root_{"domvarprobe"};
    ManualClock clock_;
    LogCapture log_;
    std::shared_ptr<AccessoryDiagnosticsExtension> extension_ =
        std::make_shared<AccessoryDiagnosticsExtension>();
    const std::string prefix_ = "[AccessoryDiagnosticsExtension] ";
};

}  // namespace

TEST(AccessoryDiagnosticsTimeout, GrowsTenSecondsPerTransferUpToTenMinutes) {
    // The rule is 120 + 10n seconds with a ceiling of 600: 47 gives 590, 48 reaches 600 exactly
    // and 49 would be 610. For UINT64_MAX an unchecked 64-bit sum would wrap round to 110 seconds,
    // so the ceiling has to hold for counts that large too.
    const std::pair<uint64_t, int64_t> cases[] = {{0, 120},    {1, 130},         {3, 150},
                                                  {47, 590},   {48, 600},        {49, 600},
                                                  {1000, 600}, {UINT64_MAX, 600}};
    for (const auto& [n, seconds] : cases)
        EXPECT_EQ(AccessoryDiagnosticsExtension::transferTimeoutNanosecondsForRequestCount(n),
                  seconds * int64_t(NSEC_PER_SEC))
            << n << " transfers";
}

TEST_F(AccessoryDiagnostics, WaitsForTheTransfersUntilTheirTimeoutAndLeavesLateOnesOut) {
    Accessory quick{accessoryId(1, 1), "Lock"}, slow{accessoryId(1, 2), "Sensor"},
        hung{accessoryId(1, 3), "Bridge"};
    // With three transfers the limit is 120 + 3 * 10 = 150 seconds. The delays of 0, 100 and 400
    // seconds put one completion at the start, one inside the limit and one far beyond it.
    slow.delaySeconds = 100;
    hung.delaySeconds = 400;
    load({homeWith({quick, slow, hung})});

    auto request = start();
    EXPECT_FALSE(request->isDone());
    // All three transfers are started before the wait begins; they don't run one after another.
    EXPECT_EQ(DVAccessoryDiagnosticsTesting::journal().size(), 3u);
    clock_.advance(100);  // the slow transfer completes in time
    EXPECT_FALSE(request->isDone());
    // 100 + 49.9 stops just short of 150, and the next 0.1 reaches it, which pins the limit from
    // both sides.
    clock_.advance(49.9);
    EXPECT_FALSE(request->isDone()) << "three transfers wait 150 s";
    clock_.advance(0.1);
    ASSERT_TRUE(request->isDone());
    auto paths = request->result();
    ASSERT_EQ(paths.size(), 2u);
    for (const auto& p : paths) EXPECT_EQ(p.find(hung.id), std::string::npos) << p;
    EXPECT_EQ(count(prefix_ + "Failed to complete all diagnostic transfers before 150 seconds."),
              1u);

    // The hung transfer finishes after the answer, once nobody holds the extension any more.
    extension_.reset();
    // Moves from 150 to 450 seconds, past the hung transfer's 400, so its completion runs with the
    // request already closed.
    clock_.advance(300);
    EXPECT_EQ(request->result(), paths);
}

TEST_F(AccessoryDiagnostics, AnswersAtOnceWhenEveryTransferHasCompleted) {
    Accessory a{accessoryId(1, 1), "Lock"}, b{accessoryId(1, 2), "Sensor"};
    // Two transfers may take up to 140 seconds, yet the answer is due at 5, when the last one
    // completes. The zero count below confirms that the wait ended by completion and not by
    // timeout.
    b.delaySeconds = 5;
    load({homeWith({a, b})});
    auto request = start();
    EXPECT_FALSE(request->isDone());
    clock_.advance(5);
    ASSERT_TRUE(request->isDone());
    EXPECT_EQ(request->result().size(), 2u);
    EXPECT_EQ(count(prefix_ + "Failed to complete all diagnostic transfers before 140 seconds."),
              0u);
}

// Covers three reasons for starting no transfer: an accessory without a description, one whose
// supported types lack the needed bit, and a home where another device is primary.
TEST_F(AccessoryDiagnostics, EndsTheWaitAtOnceWithNothingToTransfer) {
    Accessory undescribed{accessoryId(1, 1), "Lock"};
    undescribed.described = false;
    Accessory noTransfers{accessoryId(1, 2), "Sensor"};
    noTransfers.types = 1;
    Home notResident = homeWith({Accessory{accessoryId(2, 1), "Plug"}});
    notResident.id = homeId(2);
    notResident.name = "Cabin";
    // Status 4 does not make this device primary, while the other device's 2 does.
    notResident.residents = {{kThisDevice, 4}, {kOtherDevice, 2}};
    load({homeWith({undescribed, noTransfers}), notResident});

    // Even zero transfers have a limit of 120 seconds, so an unchanged clock shows that the
    // request never waited for it.
    const uint64_t before = clock_.now();
    auto request = start();
    ASSERT_TRUE(request->isDone()) << "no transfer was started, nothing to wait for";
    EXPECT_EQ(clock_.now(), before);
    EXPECT_TRUE(request->result().empty());
    EXPECT_TRUE(DVAccessoryDiagnosticsTesting::journal().empty());
    EXPECT_EQ(count(prefix_ + "This device is NOT the primary resident in home Cabin with 1 "
                              "accessories."),
              1u);
    EXPECT_EQ(count(prefix_ + "Accessory " + undescribed.id +
                    "/Lock does NOT support diagnostics, skipping."),
              1u);
    EXPECT_EQ(count(prefix_ + "Accessory " + noTransfers.id +
                    "/Sensor does NOT support diagnostics, skipping."),
              1u);
}

TEST_F(AccessoryDiagnostics, GivesUpOnHomeDataAfterTenSeconds) {
    load({homeWith({Accessory{accessoryId(1, 1), "Lock"}})});
    // Must come before start(), or the homes could arrive while start() settles and the wait would
    // never be seen.
    DomvarTesting::holdDelivery();
    auto request = start();
    clock_.advance(9.9);
    EXPECT_FALSE(request->isDone());
    clock_.advance(0.1);
    ASSERT_TRUE(request->isDone());
    EXPECT_TRUE(request->result().empty());
    EXPECT_EQ(count(prefix_ + "Failed to retrieve home data."), 1u);
    EXPECT_TRUE(DVAccessoryDiagnosticsTesting::journal().empty());
    // The homes arrive after the request gave up: nothing waits for them any more.
    DomvarTesting::releaseDelivery();
    // Lets the held update reach the extension, which is still alive. It must be logged once and
    // do no harm although the waiting request has gone.
    DomvarTesting::drain();
    EXPECT_EQ(count(prefix_ + "homeManagerDidUpdateHomes called, home data is populated"), 1u);
}

TEST_F(AccessoryDiagnostics, LaterHomeUpdatesLeaveTheNextRequestAlone) {
    Home home = homeWith({Accessory{accessoryId(1, 1), "Lock"}});
    load({home});
    auto first = start();
    ASSERT_TRUE(first->isDone());
    ASSERT_EQ(first->result().size(), 1u);

    // A second home arrives: the first request's manager reports its homes again.
    Home cabin{homeId(2), "Cabin", {}};
    load({home, cabin});
    // Delivers a second update for a sync that has already been left. Leaving a dispatch group
    // more often than it was entered crashes, so the left flag has to absorb this one. The count
    // of 2 is the original update plus this one.
    DomvarTesting::reloadNow();
    EXPECT_EQ(count(prefix_ + "homeManagerDidUpdateHomes called, home data is populated"), 2u);

    // The next request makes its own manager and waits for that one's homes.
    DomvarTesting::holdDelivery();
    // With delivery held, the request can finish only if it mistakes the earlier updates for its
    // own, so it must still be waiting here.
    auto second = start();
    EXPECT_FALSE(second->isDone());
    DomvarTesting::releaseDelivery();
    clock_.settle();
    ASSERT_TRUE(second->isDone());
    EXPECT_EQ(second->result().size(), 1u);
    EXPECT_EQ(count(prefix_ + "Failed to retrieve home data."), 0u);
}

TEST_F(AccessoryDiagnostics, DoesNothingOffAHomeHub) {
    load({homeWith({Accessory{accessoryId(1, 1), "Lock"}})});
    // Two other numbers and a word that is no number must all count as not being a home hub.
    for (const char* variant : {"1", "4", "three"}) {
        SCOPED_TRACE(variant);
        root_.write("/etc/domvarbase/product.conf", std::string("variant = ") + variant + "\n");
        auto request = start();
        ASSERT_TRUE(request->isDone());
        EXPECT_TRUE(request->result().empty());
    }
    // Checked once after the loop, since the capture gathers messages from all three requests. No
    // message at all means that the answer comes before the first log call.
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_TRUE(DVAccessoryDiagnosticsTesting::journal().empty());
}
