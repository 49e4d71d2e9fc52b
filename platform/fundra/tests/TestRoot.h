// A private device root per test: a fresh directory that NERITH_ROOT names while the test runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "fundra/DeviceRootTesting.h"

class TestRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        deviceRoot_ = std::make_unique<FKTemporaryDeviceRoot>("fundra-test");
        root_ = deviceRoot_->path();
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { deviceRoot_.reset(); }

    std::unique_ptr<FKTemporaryDeviceRoot> deviceRoot_;
    std::string root_;
};
