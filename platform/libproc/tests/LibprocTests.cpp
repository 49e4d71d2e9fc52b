#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libproc/ElfBuildId.h"
#include "libproc/ProcStat.h"
#include "libproc/ProcessPath.h"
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

// The executable path as the kernel reports it, whole or cut to the buffer; nothing for a process
// that does not exist.
TEST(Libproc, TheExecutablePathIsTheKernelsLink) {
    char link[4096];
    ssize_t n = ::readlink("/proc/self/exe", link, sizeof link);
    ASSERT_GT(n, 1);
    const std::string expected(link, size_t(n));
    EXPECT_EQ(proc_pidpath_string(::getpid()), expected);
    char whole[4096], cut[4];
    EXPECT_EQ(proc_pidpath(::getpid(), whole, sizeof whole), int(expected.size()));
    EXPECT_EQ(std::string(whole), expected);
    EXPECT_EQ(proc_pidpath(::getpid(), cut, sizeof cut), 3);
    EXPECT_EQ(std::string(cut), expected.substr(0, 3));
    for (int pid : {0, -1, 0x3fffffff}) {
        EXPECT_EQ(proc_pidpath_string(pid), "") << pid;
        EXPECT_EQ(proc_pidpath(pid, whole, sizeof whole), 0) << pid;
    }
}

// The fields come after the last ')', whatever the name holds, for a process and for a thread.
TEST(Libproc, TheStatReaderTakesTheFieldsAfterTheName) {
    char saved[16] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, saved), 0);
    ASSERT_EQ(::prctl(PR_SET_NAME, "a) b (c) 1 2 3"), 0);
    ProcStat thread;
    const bool read = proc_read_stat("/proc/thread-self/stat", &thread);
    ::prctl(PR_SET_NAME, saved);
    ASSERT_TRUE(read);
    EXPECT_EQ(thread.state, 'R');
    EXPECT_EQ(thread.parent, ::getppid());
    EXPECT_EQ(thread.group, long(::getpgrp()));
    EXPECT_EQ(thread.session, uint32_t(::getsid(0)));

    ProcStat process;
    ASSERT_TRUE(proc_pid_stat(::getpid(), &process));
    EXPECT_NE(process.startTime, 0u);
    // The test runs on the main thread, which started with the process.
    EXPECT_EQ(thread.startTime, process.startTime);
    proc_uniqidentifierinfo info{};
    ASSERT_EQ(proc_pidinfo(::getpid(), PROC_PIDUNIQIDENTIFIERINFO, 0, &info, sizeof info), 56);
    EXPECT_EQ(info.p_uniqueid, process.startTime);
}

// A line without the name's end or cut before the start time, or no file at all, reads as
// nothing and leaves the fields as they were.
TEST(Libproc, TheStatReaderRefusesLinesWithoutItsFields) {
    std::string path = ::testing::TempDir() + "libproc-stat-XXXXXX";
    int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string fields;  // fields 3 to 21
    for (int i = 3; i <= 21; ++i) fields += i == 3 ? "S" : " " + std::to_string(i);
    for (const std::string& line : {std::string(""), "12 (name " + fields + " 22",
                                    "12 (name) " + fields, std::string("12 (name) S 1 2")}) {
        std::ofstream(path, std::ios::trunc) << line;
        ProcStat stat;
        stat.parent = 77;
        EXPECT_FALSE(proc_read_stat(path, &stat)) << line;
        EXPECT_EQ(stat.parent, 77) << line;
    }
    std::ofstream(path, std::ios::trunc) << "12 (n) x) " << fields << " 22 23\n";
    ProcStat stat;
    ASSERT_TRUE(proc_read_stat(path, &stat));
    EXPECT_EQ(stat.state, 'S');
    EXPECT_EQ(stat.parent, 4);
    EXPECT_EQ(stat.group, 5);
    EXPECT_EQ(stat.session, 6u);
    EXPECT_EQ(stat.startTime, 22u);
    ::unlink(path.c_str());
    EXPECT_FALSE(proc_read_stat(path, &stat));
    EXPECT_FALSE(proc_pid_stat(0x3fffffff, &stat));
}

}  // namespace
