// The process-wide file-change watch: which changes move a file's stamp, also a change made by
// another process, and what one call's scope reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fundra/DeviceRootTesting.h"
#include "fundra/FKFileChanges.h"

// Every kind of change moves a file's stamp before the call that made it returns.
TEST(FileChanges, EveryKindOfChangeMovesTheStamp) {
    FKTemporaryDeviceRoot root("fundra-changes");
    const std::string dir = root.path() + "/watched";
    const std::string file = dir + "/device.conf";
    auto put = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
    };
    EXPECT_EQ(FKFileChanges::stamp(dir + "/missing"), 0u) << "a missing directory";
    std::filesystem::create_directories(dir);
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"created", [&] { put(file, "account = alice\n"); }},
        {"rewritten in place at the same size",
         [&] {
             int fd = ::open(file.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::pwrite(fd, "b", 1, 10), 1);
             ::close(fd);
         }},
        {"replaced by a rename",
         [&] {
             put(file + ".new", "account = carol\n");
             std::filesystem::rename(file + ".new", file);
         }},
        {"permissions changed", [&] { ::chmod(file.c_str(), 0600); }},
        {"removed", [&] { std::filesystem::remove(file); }},
        {"directory removed and made again",
         [&] {
             std::filesystem::remove_all(dir);
             std::filesystem::create_directories(dir);
             put(file, "account = dave\n");
         }},
        {"directory moved away and another put in its place",
         [&] {
             std::filesystem::rename(dir, dir + ".old");
             std::filesystem::create_directories(dir);
             put(file, "account = erin\n");
         }},
    };
    for (const auto& c : changes) {
        const uint64_t before = FKFileChanges::stamp(file);
        c.change();
        EXPECT_NE(FKFileChanges::stamp(file), before) << c.what;
    }
    // Changes made by another process are seen the same way.
    const uint64_t before = FKFileChanges::stamp(file);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        _exit(fd >= 0 && ::write(fd, "x", 1) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(FKFileChanges::stamp(file), before);
    // A call's questions read the watch once: its first question sees a change made before the
    // call, and a change made during the call is seen by the first question after it.
    uint64_t seen = FKFileChanges::stamp(file);
    put(file, "account = frank\n");
    {
        FKFileChanges::CallScope call;
        EXPECT_NE(FKFileChanges::stamp(file), seen) << "a change made before the call";
        seen = FKFileChanges::stamp(file);
        put(file, "account = grace\n");
    }
    EXPECT_NE(FKFileChanges::stamp(file), seen) << "a change made during the call";
}
