// Shared fixture of the cloud framework's tests: a temporary device root whose configuration
// signs in an account (bounded waits for callbacks: FKAwaitedValue).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cirrak/CirrakTesting.h"
#include "fundra/AwaitedValueTesting.h"
#include "fundra/DeviceRootTesting.h"

class CirrakFixture : public ::testing::Test {
  protected:
    static constexpr const char* kContainer = "com.korvane.test-container";

    void SetUp() override {
        root_ = std::make_unique<FKTemporaryDeviceRoot>("cirrak-test");
        configure("alice", "hub");
        server_ = CirrakTesting::server();
        ASSERT_NE(server_, nullptr);
    }
    void TearDown() override {
        CirrakTesting::releaseHeldOperations();
        server_.reset();
        root_.reset();
    }
    // Signs the device in as `account` (empty: signed out). The file is replaced whole: the
    // account watcher may read it at any moment and must never see it half written.
    void configure(const std::string& account, const std::string& device) {
        root_->write("/etc/cirrak.conf.new",
                     "account = " + account + "\ndevice = " + device + "\n");
        std::filesystem::rename(root_->path() + "/etc/cirrak.conf.new",
                                root_->path() + "/etc/cirrak.conf");
    }
    cirrak::Caller caller(const std::string& account, const std::string& device = "dev") const {
        return cirrak::Caller{kContainer, 1, account, device, "com.korvane.test"};
    }

    std::unique_ptr<FKTemporaryDeviceRoot> root_;
    std::shared_ptr<cirrak::Server> server_;
};
