// A private device root for the whole test program, made before the first test runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "fundra/DeviceRootTesting.h"

class TestDeviceRoot : public ::testing::Environment {
  public:
    void SetUp() override {
        root_ = std::make_unique<FKTemporaryDeviceRoot>("provisad-support");
        ASSERT_FALSE(root_->path().empty());
    }
    void TearDown() override { root_.reset(); }

  private:
    std::unique_ptr<FKTemporaryDeviceRoot> root_;
};

inline ::testing::Environment* const kTestDeviceRoot =
    ::testing::AddGlobalTestEnvironment(new TestDeviceRoot);
