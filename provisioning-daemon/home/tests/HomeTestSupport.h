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
#include "ProvisadTestSupport.h"
#include "domvar/DomvarStore.h"
#include "domvar/DomvarTesting.h"
#include "provisa/ProvisaConstants.h"

namespace home_test {

using provisad_testing::eventually;
using provisad_testing::kAda;
using provisad_testing::kBob;
using provisad_testing::kEndpoint;
using provisad_testing::kHome;
using provisad_testing::kLamp;
using provisad_testing::kSpeaker;
using provisad_testing::SyncWaiter;
using provisad_testing::U;
inline constexpr const char* kOther = provisad_testing::kOtherHome;

using Root = provisad_testing::ProgramRoot;
inline ::testing::Environment* const kRoot =
    ::testing::AddGlobalTestEnvironment(new Root("provisad-home"));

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
        auto started = provisad_testing::startHomeManager(s);
        ASSERT_TRUE(started.manager);
        hub_ = started.hub;
        manager_ = started.manager;
        waiter_ = started.waiter;
        if (wait) {
            ASSERT_TRUE(waiter_->wait());
        }
    }
    std::vector<std::string> refreshes() { return runs_.runs(); }

    // Refresh runs are recorded and answer at once.
    PVDDataRefreshTesting::RecordingRuns runs_;
    std::shared_ptr<PVDomvarhubManager> hub_;
    std::shared_ptr<PVDHomeManager> manager_;
    std::shared_ptr<SyncWaiter> waiter_;
};

}  // namespace home_test
