// One device root for the whole test program (the settings suite belongs to the process), a home
// store fixture and a home manager of the test's own, with everything reset between tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "PVDDataRefreshTesting.h"
#include "PVDHomeManager.h"
#include "PVDSettingsDefaults.h"
#include "domvar/DomvarStore.h"
#include "domvar/DomvarTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "provisa/ProvisaConstants.h"

namespace home_test {

inline constexpr const char* kHome = "11111111-1111-1111-1111-111111111111";
inline constexpr const char* kOther = "22222222-2222-2222-2222-222222222222";
inline constexpr const char* kAda = "AAAAAAAA-0000-0000-0000-000000000001";
inline constexpr const char* kBob = "AAAAAAAA-0000-0000-0000-000000000002";
inline constexpr const char* kSpeaker = "BBBBBBBB-0000-0000-0000-000000000001";
inline constexpr const char* kEndpoint = "BBBBBBBB-0000-0000-0000-000000000002";
inline constexpr const char* kLamp = "BBBBBBBB-0000-0000-0000-000000000003";

inline FKUUID U(const char* s) {
    return *FKUUID::initWithUUIDString(s);
}

class Root : public ::testing::Environment {
  public:
    void SetUp() override {
        root_ = std::make_unique<FKTemporaryDeviceRoot>("provisad-home");
        root_->write("etc/log.conf", "private_data = 1\nstderr = 0\n");
    }
    void TearDown() override { root_.reset(); }
    static FKTemporaryDeviceRoot& root() { return *root_; }

  private:
    static inline std::unique_ptr<FKTemporaryDeviceRoot> root_;
};

inline ::testing::Environment* const kRoot = ::testing::AddGlobalTestEnvironment(new Root);

// Speaker in the home, Ada (owner, account allowed) and Bob (not allowed), one endpoint and a lamp.
inline domvar::StoreState fixture(uint64_t status = 0) {
    domvar::StoreState s;
    s.status = status;
    s.currentAccessory = U(kSpeaker);
    s.currentUser = U(kAda);
    domvar::HomeRecord h{U(kHome), "Home", false, U(kAda), {}, {}};
    h.users.push_back({U(kAda),
                       "Ada",
                       {{allowMelvraAccountSettingsKeyPath, FKValue(true)},
                        {allowExplicitContentSettingsKeyPath, FKValue(true)}},
                       std::vector<FKUUID>{U(kSpeaker), U(kEndpoint), U(kLamp)}});
    h.users.push_back({U(kBob), "Bob", {}, std::vector<FKUUID>{}});
    h.accessories.push_back(
        {U(kSpeaker), "Speaker", domvar::AccessoryCategory::Speaker, U(kAda), 1});
    h.accessories.push_back(
        {U(kEndpoint), "Endpoint", domvar::AccessoryCategory::Endpoint, U(kBob), 1});
    h.accessories.push_back({U(kLamp), "Lamp", domvar::AccessoryCategory::Other, std::nullopt, 0});
    s.homes.push_back(h);
    s.homes.push_back(domvar::HomeRecord{U(kOther), "Cabin", false, std::nullopt, {}, {}});
    return s;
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
    bool wait(int n = 1) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
    }
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    std::shared_ptr<DVHome> lastHome;
};

class HomeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DomvarTesting::reset();
        runs_.clear();
        settings()->removePersistentDomainForName(kProvisaSettingsDomain);
        enableHomeMediaSettings(true);
    }
    void TearDown() override {
        DomvarTesting::reset();
        settings()->removePersistentDomainForName(kProvisaSettingsDomain);
    }
    static const std::shared_ptr<FKUserDefaults>& settings() {
        return PVDSettingsDefaults::settingsDefaults()->userSettingsDefaults();
    }
    static void enableHomeMediaSettings(bool on) {
        Root::root().write("etc/plavora/features.conf",
                           on ? "home_media_settings = 1\n" : "home_media_settings = 0\n");
    }
    static void store(const domvar::StoreState& s) {
        ASSERT_TRUE(DomvarTesting::loadFixture(domvar::serializeStore(s)));
        DomvarTesting::reloadNow();
    }
    // A home manager on the store, with a waiter for home data; started when `wait`.
    void start(const domvar::StoreState& s, bool wait = true) {
        ASSERT_TRUE(DomvarTesting::loadFixture(domvar::serializeStore(s)));
        // The home framework's callbacks wait until the waiter listens, so the sync that follows
        // the first load cannot be over before the waiter hears of it.
        DomvarTesting::holdDelivery();
        hub_ = PVDomvarhubManager::create();
        manager_ = PVDHomeManager::create(hub_);
        waiter_ = std::make_shared<SyncWaiter>();
        manager_->addDelegate(waiter_);
        DomvarTesting::releaseDelivery();
        DomvarTesting::drain();
        if (wait) {
            ASSERT_TRUE(waiter_->wait());
        }
    }
    std::vector<std::string> refreshes() { return runs_.runs(); }
    // Waits (bounded) for work the home manager passed to a global queue.
    static bool eventually(const std::function<bool()>& f) {
        for (int i = 0; i < 2000; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return f();
    }

    // Refresh runs are recorded and answer at once.
    PVDDataRefreshTesting::RecordingRuns runs_;
    std::shared_ptr<PVDomvarhubManager> hub_;
    std::shared_ptr<PVDHomeManager> manager_;
    std::shared_ptr<SyncWaiter> waiter_;
};

}  // namespace home_test
