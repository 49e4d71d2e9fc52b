// Shared pieces of the identifier service's unit tests: a private device root whose data path
// the environment uses, and log capture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "environment/LGFrameworkEnvironment.h"
#include "environment/LGFrameworkEnvironmentTesting.h"
#include "fundra/DeviceRootTesting.h"
#include "model/LGIDScheme.h"
#include "model/LGIDSecret.h"
#include "system/LogTesting.h"

// A private device root; the shared environment is a fresh one for the test and the one before
// comes back at the end.
class TallyidTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LGIDScheme::registerCoding();
        LGIDSecret::registerCoding();
        root_ = std::make_unique<FKTemporaryDeviceRoot>("tallyid-test");
        // Debug lines and private values, for the tests that read log lines.
        root_->write("etc/log.conf", "private_data = 1\nlevel = debug\n");
        LogTestingReloadConfiguration();
        before_ = LGFrameworkEnvironment::sharedEnvironment();
        LGFrameworkEnvironment::setSharedEnvironment(std::make_shared<LGFrameworkEnvironment>());
        LGFrameworkEnvironmentTestingReset();
    }
    void TearDown() override {
        LGFrameworkEnvironment::setSharedEnvironment(before_);
        LGFrameworkEnvironmentTestingReset();
        LGFrameworkEnvironmentTestingSetInternalBuild(std::nullopt);
        root_.reset();
        LogTestingReloadConfiguration();
    }
    const std::string& rootPath() const { return root_->path(); }
    FKTemporaryDeviceRoot& root() { return *root_; }

  private:
    std::unique_ptr<FKTemporaryDeviceRoot> root_;
    std::shared_ptr<LGFrameworkEnvironment> before_;
};
