// What every provisad test program shares: the home, people and accessories its fixtures name,
// the device root a test program runs on, bounded waits for what other threads or processes bring
// about, and a waiter for complete home data.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "PVDHomeManager.h"
#include "cirrak/CirrakTesting.h"
#include "domvar/DomvarStore.h"
#include "domvar/DomvarTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKUUID.h"
#include "provisa/PVDomvarhubManager.h"

namespace provisad_testing {

inline constexpr const char* kHome = "11111111-1111-1111-1111-111111111111";
inline constexpr const char* kOtherHome = "22222222-2222-2222-2222-222222222222";
inline constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";  // the home's owner
inline constexpr const char* kBob = "AAAAAAAA-0000-0000-0000-000000000002";  // a member
inline constexpr const char* kSpeaker = "BBBBBBBB-0000-0000-0000-000000000001";
inline constexpr const char* kEndpoint = "BBBBBBBB-0000-0000-0000-000000000002";
inline constexpr const char* kLamp = "BBBBBBBB-0000-0000-0000-000000000003";

inline FKUUID U(const char* s) {
    return *FKUUID::initWithUUIDString(s);
}

// The device root of the whole test program (the daemon's suites belong to the process), made
// before the first test: private data shown in the log, nothing on standard error, then whatever
// `prepare` writes.
class ProgramRoot : public ::testing::Environment {
  public:
    explicit ProgramRoot(std::string prefix,
                         std::function<void(const FKTemporaryDeviceRoot&)> prepare = {})
        : prefix_(std::move(prefix)), prepare_(std::move(prepare)) {}
    void SetUp() override {
        root_ = std::make_unique<FKTemporaryDeviceRoot>(prefix_);
        ASSERT_FALSE(root_->path().empty());
        root_->write("etc/log.conf", "private_data = 1\nstderr = 0\n");
        if (prepare_) prepare_(*root_);
    }
    void TearDown() override { root_.reset(); }
    static FKTemporaryDeviceRoot& root() { return *root_; }

  private:
    std::string prefix_;
    std::function<void(const FKTemporaryDeviceRoot&)> prepare_;
    static inline std::unique_ptr<FKTemporaryDeviceRoot> root_;
};

// Waits until the condition holds, at most `bound` (long enough for a loaded machine and for a
// daemon the launcher restarts after its throttle).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The calls that name `zoneName` among their zones (the journal lists them joined by commas).
inline std::vector<cirrak::JournalEntry> journalNaming(const std::string& zoneName) {
    std::vector<cirrak::JournalEntry> out;
    for (const auto& e : CirrakTesting::journal()) {
        std::string_view zones = e.zones;
        while (!zones.empty()) {
            size_t comma = zones.find(',');
            if (zones.substr(0, comma) == zoneName) {
                out.push_back(e);
                break;
            }
            zones.remove_prefix(comma == std::string_view::npos ? zones.size() : comma + 1);
        }
    }
    return out;
}

// Tells when home data is complete.
class SyncWaiter : public PVDHomeManagerHomeChangedDelegate {
  public:
    void homeManagerDidDomvarSyncComplete(const std::shared_ptr<PVDHomeManager>&,
                                          const std::shared_ptr<DVHome>& home) override {
        std::lock_guard<std::mutex> lock(mu);
        ++calls;
        lastHome = home;
        cv.notify_all();
    }
    // Waits (bounded) until home data has been complete `n` times.
    bool wait(int n = 1) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= n; });
    }
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    std::shared_ptr<DVHome> lastHome;
};

// A home manager of the test's own on the home store fixture `store`, with a waiter for complete
// home data. The home framework's callbacks wait until the waiter listens, so the sync that
// follows the first load cannot be over before the waiter hears of it. Nothing when the fixture
// does not load.
struct StartedHomeManager {
    std::shared_ptr<PVDomvarhubManager> hub;
    std::shared_ptr<PVDHomeManager> manager;
    std::shared_ptr<SyncWaiter> waiter;
};
inline StartedHomeManager startHomeManager(const domvar::StoreState& store) {
    StartedHomeManager started;
    if (!DomvarTesting::loadFixture(domvar::serializeStore(store))) {
        ADD_FAILURE() << "the home store fixture does not load";
        return started;
    }
    DomvarTesting::holdDelivery();
    started.hub = PVDomvarhubManager::create();
    started.manager = PVDHomeManager::create(started.hub);
    started.waiter = std::make_shared<SyncWaiter>();
    started.manager->addDelegate(started.waiter);
    DomvarTesting::releaseDelivery();
    DomvarTesting::drain();
    return started;
}

}  // namespace provisad_testing
