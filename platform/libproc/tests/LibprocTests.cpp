#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "libproc/ElfBuildId.h"
#include "libproc/libproc.h"

namespace {

std::vector<uint8_t> readSelf() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

TEST(Libproc, TheUniqueIdentifierRecordCarriesTheExecutablesBuildId) {
    uint8_t expected[16];
    ASSERT_TRUE(proc_elf_build_uuid("/proc/self/exe", expected));
    proc_uniqidentifierinfo info{};
    ASSERT_EQ(proc_pidinfo(getpid(), PROC_PIDUNIQIDENTIFIERINFO, 0, &info, sizeof info), 56);
    EXPECT_EQ(std::memcmp(info.p_uuid, expected, 16), 0);
    EXPECT_NE(info.p_uniqueid, 0u);

    // A short buffer, an unknown flavour or a missing process answer 0.
    EXPECT_EQ(proc_pidinfo(getpid(), PROC_PIDUNIQIDENTIFIERINFO, 0, &info, 55), 0);
    EXPECT_EQ(proc_pidinfo(getpid(), 3, 0, &info, sizeof info), 0);
    EXPECT_EQ(proc_pidinfo(0x3fffffff, PROC_PIDUNIQIDENTIFIERINFO, 0, &info, sizeof info), 0);
}

TEST(Libproc, TheBuildIdReaderSurvivesCutAndDamagedImages) {
    std::vector<uint8_t> image = readSelf();
    ASSERT_GT(image.size(), 4096u);
    uint8_t uuid[16];
    ASSERT_TRUE(proc_elf_build_uuid_from_bytes(image.data(), image.size(), uuid));
    EXPECT_FALSE(proc_elf_build_uuid_from_bytes(image.data(), 16, uuid));
    EXPECT_FALSE(proc_elf_build_uuid_from_bytes("#!/bin/sh\n", 10, uuid));
    // Header offsets pointing far away are refused, not followed.
    std::vector<uint8_t> broken(image.begin(), image.begin() + 64);
    std::memset(broken.data() + 32, 0xff, 16);  // e_phoff, e_shoff
    EXPECT_FALSE(proc_elf_build_uuid_from_bytes(broken.data(), broken.size(), uuid));
    EXPECT_FALSE(proc_elf_build_uuid("/nonexistent", uuid));
}

}  // namespace
