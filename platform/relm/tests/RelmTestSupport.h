// A temporary device root and small waiting helpers for the message-service tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include "fundra/DeviceRootTesting.h"
#include "relm/testing/Inbox.h"
#include "relm/testing/SelfExecutable.h"

class TempRoot {
  public:
    TempRoot() : root_("relm-test"), path_(root_.path()) {}
    const std::string& path() const { return path_; }

    // Writes the entitlement table with the given mode for the file and its directory.
    void writeEntitlements(const std::string& json, mode_t fileMode = 0644,
                           mode_t dirMode = 0755) const {
        std::string dir = path_ + "/etc/relm";
        std::filesystem::create_directories(dir);
        std::string file = dir + "/entitlements.json";
        {
            std::ofstream out(file, std::ios::trunc);
            out << json;
        }
        ::chmod(file.c_str(), fileMode);
        ::chmod(dir.c_str(), dirMode);
        // Make the change visible even within one time-stamp tick.
        struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }

  private:
    FKTemporaryDeviceRoot root_;
    std::string path_;
};

