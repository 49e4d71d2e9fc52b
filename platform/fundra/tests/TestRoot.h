// A private device root per test: a fresh directory that NERITH_ROOT names while the test runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "fundra/FKFileManager.h"

class TestRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/fundra-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("NERITH_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        FKFileManager::defaultManager()->removeItemAtPath(root_);
        unsetenv("NERITH_ROOT");
    }
    std::string root_;
};
