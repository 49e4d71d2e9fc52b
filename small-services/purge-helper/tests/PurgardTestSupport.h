// Files and volumes of a temporary device root for purgard's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "PurgeHelper.h"
#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "kvfs/KVFSTesting.h"
#include "reclaimo/Reclaimo.h"

namespace fs = std::filesystem;

// Makes a file (and its directories) at the platform path.
inline void makeFile(const std::string& platformPath, const std::string& text = "x") {
    fs::path p = FKDevicePath(platformPath);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

inline bool exists(const std::string& platformPath) {
    std::error_code ec;
    return fs::symlink_status(FKDevicePath(platformPath), ec).type() != fs::file_type::not_found;
}

inline FKValue bytesValue(uint64_t n) {
    return FKValue(static_cast<unsigned long long>(n));
}

inline FKArray thirteen(std::initializer_list<uint64_t> first) {
    FKArray a;
    for (uint64_t v : first) a.push_back(bytesValue(v));
    while (a.size() < 13) a.push_back(bytesValue(0));
    return a;
}

// The root data volume with the given free space and purgeable bytes of types 0, 1, 2, ...
inline FKDictionary rootVolume(uint64_t free, std::initializer_list<uint64_t> purgeable) {
    return FKDictionary{{"FreeSpace", bytesValue(free)},
                        {"Root", FKValue(true)},
                        {"PurgeableFiles", FKValue(thirteen({3, 2, 1}))},
                        {"PurgeableBytes", FKValue(thirteen(purgeable))}};
}

inline size_t purgeCount(const std::string& mount = "/private/var") {
    return FKValue(KVFSTestingVolume(mount)).objectForKey("Purges").count();
}

inline uint64_t amountOf(const FKDictionary& d) {
    return FKValue(d).objectForKey(RECLAIMO_AMOUNT).unsignedIntegerValue();
}

// A file in each orphan directory and in a sub-directory of it.
inline void fillOrphans() {
    for (const auto& o : OrphanPathTable()) {
        makeFile(std::string(o.path) + "/file");
        makeFile(std::string(o.path) + "/sub/file");
    }
}

inline std::set<std::string> emptiedOrphans() {
    std::set<std::string> out;
    for (const auto& o : OrphanPathTable())
        if (!exists(std::string(o.path) + "/file")) out.insert(o.path);
    return out;
}

inline std::set<std::string> orphansUpTo(int urgency) {
    std::set<std::string> out;
    for (const auto& o : OrphanPathTable())
        if ((o.value & ~8) <= urgency) out.insert(o.path);
    return out;
}
