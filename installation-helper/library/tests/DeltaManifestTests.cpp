/*
 * Tests the delta applier, which builds a destination tree from a source tree by hard links, under
 * the control of an optional manifest. The fixture makes both trees in a temporary directory, and
 * run turns the applier's error into a list of descriptions, so a test can compare the whole chain
 * at once. Manifest texts are a header for a given version followed by commands, written to a file
 * by the manifest helper. The last test drives the manifest reader directly on memory, without the
 * fixture.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "DeltaManifest.h"
#include "PatchBuilder.h"
#include "sysvora/SysvoraTesting.h"

namespace fs = std::filesystem;
using namespace patchtest;

namespace {

// 64 hex digits and the terminating zero, which is why the array has 65 elements. Both the
// manifest header and the expected value use it, so the hashes agree unless a test changes one.
const char kHash[65] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class DeltaManifestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/ztdelta-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        src_ = root_ + "/src";
        dst_ = root_ + "/dst";
        fs::create_directories(src_ + "/dir/sub");
        fs::create_directories(src_ + "/skipped/deep");
        write(src_ + "/a.txt", "alpha");
        write(src_ + "/dir/b.txt", "bravo");
        write(src_ + "/dir/sub/c.txt", "charlie");
        // Large compared with the other files, so the size total shows whether a skipped directory
        // was counted.
        write(src_ + "/skipped/deep/d.txt", std::string(10000, 'd'));
        ASSERT_EQ(symlink("a.txt", (src_ + "/link").c_str()), 0);
        // The directory becomes read-only after its files are written; the other way round an
        // ordinary user could not create them. It lets a test check that the mode is carried over.
        chmod((src_ + "/dir").c_str(), 0555);
        fs::create_directories(dst_);
    }
    void TearDown() override {
        // Entries cannot be removed from a read-only directory by an ordinary user, so both copies
        // are made writable before remove_all.
        chmod((src_ + "/dir").c_str(), 0755);
        std::error_code ignored;
        if (fs::exists(dst_ + "/dir")) chmod((dst_ + "/dir").c_str(), 0755);
        fs::remove_all(root_, ignored);
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string manifest(const std::string& text) {
        std::string path = root_ + "/manifest";
        write(path, text);
        return path;
    }
    // Counts allocated space, not length: with 4096-byte blocks the 10000-byte file takes 12288
    // bytes, or 24 units of 512. lstat measures a symbolic link itself and not its target.
    static uint64_t allocated(const std::string& path) {
        struct stat st;
        lstat(path.c_str(), &st);
        return uint64_t(st.st_blocks) * 512;
    }
    // Runs the applier; answers the descriptions of the error chain, outer first ("" = success).
    std::vector<std::string> run(const char* manifestPath, const char* shortVersion = "1.0",
                                 const char* build = "100", const char* hash = kHash,
                                 const std::vector<std::string>* devices = nullptr,
                                 uint64_t* size = nullptr) {
        FKErrorPtr error;
        uint64_t total = 0;
        bool ok = hardlink_copy_hierarchy(src_.c_str(), dst_.c_str(), manifestPath, shortVersion,
                                          build, hash, devices, &total, &error);
        // The total is handed back on failure as well, starting from 0 for what was not counted.
        if (size) *size = total;
        std::vector<std::string> chain;
        if (ok) return chain;
        // Every error in the chain must carry the delta domain and code 1, so each test that
        // expects a failure also checks this without saying so.
        for (FKErrorPtr e = error; e; e = e->underlyingError()) {
            EXPECT_EQ(e->domain(), "ZTInstallerDeltaErrorDomain");
            EXPECT_EQ(e->code(), 1);
            chain.push_back(e->localizedDescription());
        }
        // An empty list means success, so a failure that set no error needs an entry of its own to
        // be noticed.
        if (chain.empty()) chain.push_back("<failed without an error>");
        return chain;
    }
    // Gives the magic, the version and the source version, with the hash line from version 2 on. A
    // version 3 manifest also has a line of devices, which the tests append themselves.
    static std::string header(int version = 2) {
        std::string h = "bndD\n" + std::to_string(version) + "\n1.0 100\n";
        if (version >= 2) h += std::string(kHash) + "\n";
        return h;
    }

    std::string root_, src_, dst_;
};

TEST_F(DeltaManifestTest, WithoutManifestTheTreeIsRebuiltByHardLinks) {
    // Removes the destination made by SetUp, so the applier has to create the top directory as
    // well.
    fs::remove_all(dst_);
    uint64_t size = 0;
    EXPECT_TRUE(run(nullptr, nullptr, nullptr, nullptr, nullptr, &size).empty());
    struct stat a, b;
    ASSERT_EQ(stat((src_ + "/dir/sub/c.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((dst_ + "/dir/sub/c.txt").c_str(), &b), 0);
    // Equal inode numbers show that the two names share one file and that nothing was copied.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(fs::read_symlink(dst_ + "/link"), "a.txt");
    // The copied directory ends up read-only although files had to be created inside it, so the
    // mode can only be applied once the contents are in place.
    EXPECT_EQ(fs::status(dst_ + "/dir").permissions() & fs::perms::all, fs::perms(0555));
    // Directories are left out of the total; files and the symbolic link are in it.
    uint64_t expected = allocated(src_ + "/a.txt") + allocated(src_ + "/dir/b.txt") +
                        allocated(src_ + "/dir/sub/c.txt") +
                        allocated(src_ + "/skipped/deep/d.txt") + allocated(src_ + "/link");
    EXPECT_EQ(size, expected);
}

TEST_F(DeltaManifestTest, ManifestCommandsSkipKeepAndPatch) {
    const std::string old = read(src_ + "/dir/b.txt");
    Bytes oldBytes(old.begin(), old.end());
    std::string next = "bravo, patched and longer";
    Bytes newBytes(next.begin(), next.end());
    Bytes patch = diffPatch(oldBytes, newBytes);
    chmod((src_ + "/dir").c_str(), 0755);
    fs::create_directories(dst_ + "/dir");
    // The patch lies at the destination path of the file it produces, and the result takes its
    // place there.
    write(dst_ + "/dir/b.txt", std::string(patch.begin(), patch.end()));
    // An unusual mode that differs from the source file's, so the check below can tell that the
    // result keeps the patch file's mode.
    chmod((dst_ + "/dir/b.txt").c_str(), 0640);
    uint64_t size = 0;
    auto chain =
        run(manifest(header() + "=a.txt\t1700000000\n^dir/b.txt\n-skipped\nxEOF\n").c_str(), "1.0",
            "100", kHash, nullptr, &size);
    ASSERT_TRUE(chain.empty()) << chain.front();
    EXPECT_EQ(read(dst_ + "/dir/b.txt"), next);
    EXPECT_EQ(fs::status(dst_ + "/dir/b.txt").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(read(dst_ + "/a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(dst_ + "/skipped"));
    uint64_t expected = allocated(src_ + "/a.txt") + allocated(src_ + "/dir/b.txt") +
                        allocated(src_ + "/dir/sub/c.txt") + allocated(src_ + "/link");
    EXPECT_EQ(size, expected);
    // The trailing dot matters: it matches names that extend "b.txt." while the finished b.txt
    // passes, so the loop finds working files left behind.
    for (const auto& entry : fs::directory_iterator(dst_ + "/dir")) {
        EXPECT_EQ(entry.path().filename().string().find("b.txt."), std::string::npos);
    }
}

TEST_F(DeltaManifestTest, ManifestHeaderAndCommandErrors) {
    const std::vector<std::string> devices = {"TV5,1", "TV6,2"};
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> chain;  // from the second error on (the first is the open)
        const std::vector<std::string>* devices = nullptr;
    };
    const std::string v3 = header(3);
    // Each text is valid up to the part under test, so the reader gets that far before failing.
    // Version 4 fails at its second line and needs no more; the device cases need a correct hash
    // before the device line is read.
    std::vector<Case> cases = {
        {"version 4",
         "bndD\n4\n",
         {"Invalid manifest file at " + root_ + "/manifest",
          "Manifest had invalid version: 4; expected 1, 2, or 3"}},
        {"bad magic",
         "bndX\n1\n",
         {"Invalid manifest file at " + root_ + "/manifest", "Stream had invalid magic: bndX"}},
        {"other version",
         "bndD\n1\n1.0 101\nxEOF\n",
         {"Invalid manifest file at " + root_ + "/manifest",
          "Got manifest for version \"1.0 101\", but expected version \"1.0 100\""}},
        {"wrong hash",
         "bndD\n2\n1.0 100\n" + std::string(64, 'f') + "\nxEOF\n",
         {"Invalid manifest file at " + root_ + "/manifest", "Compare of info plist hash failed"}},
        {"no devices in manifest",
         v3 + "\nxEOF\n",
         {"Invalid manifest file at " + root_ + "/manifest", "Failed to validate supported devices",
          "Existing app lists supported devices but there were none in the manifest"},
         &devices},
        {"double space",
         v3 + "TV5,1  TV6,2\nxEOF\n",
         {"Invalid manifest file at " + root_ + "/manifest", "Failed to validate supported devices",
          "Patch listed devices that were not in expected supported devices: (\n    \"\"\n)"},
         &devices},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chain = run(manifest(c.text).c_str(), "1.0", "100", kHash, c.devices);
        ASSERT_GE(chain.size(), 1u);
        EXPECT_EQ(chain[0], "Failed to open manifest " + root_ + "/manifest");
        std::vector<std::string> rest(chain.begin() + 1, chain.end());
        // A parenthesis marks the case whose message prints a list. There the number of errors and
        // the fixed part of the text are compared, so the layout of the list is not pinned down.
        if (c.chain.back().find('(') != std::string::npos) {
            ASSERT_EQ(rest.size(), c.chain.size());
            EXPECT_NE(rest.back().find("Patch listed devices that were not in expected"),
                      std::string::npos)
                << rest.back();
        } else {
            EXPECT_EQ(rest, c.chain);
        }
    }
}

TEST_F(DeltaManifestTest, VersionsAndDevicesThatMatch) {
    // The manifest below names the same two devices in another order and repeats one, so a
    // comparison of sequences or counts would fail.
    const std::vector<std::string> devices = {"TV6,2", "TV5,1"};
    // Version 1 has no hash line; device lists compare as sets.
    EXPECT_TRUE(run(manifest("bndD\n1\n1.0 100\nxEOF\n").c_str(), "1.0", "100", nullptr).empty());
    // Existing files are refused at the destination, so every further run needs an empty one.
    fs::remove_all(dst_);
    fs::create_directories(dst_);
    EXPECT_TRUE(run(manifest(header(3) + "TV5,1 TV6,2 TV5,1\nxEOF\n").c_str(), "1.0", "100", kHash,
                    &devices)
                    .empty());
    fs::remove_all(dst_);
    fs::create_directories(dst_);
    // Without a short version the expected source version is "0".
    EXPECT_TRUE(run(manifest("bndD\n1\n0\nxEOF\n").c_str(), nullptr, "100", nullptr).empty());
}

TEST_F(DeltaManifestTest, WalkErrors) {
    struct Case {
        const char* name;
        std::string commands;
        std::vector<std::string> chain;
    };
    // The command after the header is read before the walk starts and the following ones during
    // it, so a bad opening line reports "first" and a list that stops early reports "next". In
    // "stalled command" no entry is named zzz, so the command is still waiting when the walk ends.
    // The 63 in the last case is the character code of "?".
    std::vector<Case> cases = {
        {"no end command",
         "=a.txt\t5\n",
         {"Failed to read next manifest command", "Failed to read command from manifest"}},
        {"touch time 0",
         "=a.txt\t0\nxEOF\n",
         {"Failed to read first manifest command",
          "Invalid touch time \"0\" found for path \"a.txt\""}},
        {"stalled command",
         "=zzz\t5\nxEOF\n",
         {"Got done processing bundle but there were still commands remaining in manifest."}},
        {"missing patch file",
         "^a.txt\nxEOF\n",
         {"Entity does not exist at file location in dest path " + fs::canonical(dst_).string() +
          "/a.txt"}},
        {"malformed end",
         "xEOX\n",
         {"Failed to read first manifest command", "Got malformed EOF marker"}},
        {"unknown command",
         "?a\n",
         {"Failed to read first manifest command", "Stream had invalid command: 63"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left this directory read-only, which would stop an ordinary
        // user from emptying it. The call fails harmlessly when the directory is absent.
        chmod((dst_ + "/dir").c_str(), 0755);
        fs::remove_all(dst_);
        fs::create_directories(dst_);
        EXPECT_EQ(run(manifest(header() + c.commands).c_str()), c.chain);
    }
}

TEST_F(DeltaManifestTest, DestinationLinksAreRefused) {
    fs::create_directories(root_ + "/elsewhere");
    // The link stands where the applier has to create "dir"; following it would put b.txt outside
    // the destination.
    ASSERT_EQ(symlink((root_ + "/elsewhere").c_str(), (dst_ + "/dir").c_str()), 0);
    std::string dir = fs::canonical(dst_).string() + "/dir";
    EXPECT_EQ(run(nullptr, nullptr, nullptr, nullptr),
              (std::vector<std::string>{
                  "Failed to make dest path for directory " + src_ + "/dir",
                  "Failed to realpath parent of " + dir,
                  "Found symlink at destination path \"" + dir + "\"; this is not allowed."}));
    // Shows that the refusal came before anything was written through the link.
    EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
}

TEST_F(DeltaManifestTest, ExistingEntriesAreNotReplaced) {
    write(dst_ + "/a.txt", "other");
    auto chain = run(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(chain.size(), 1u);
    // The mode is octal with the file type included: 0100000 for a regular file plus 0644. That
    // value assumes the usual umask of 022 when the file is created.
    EXPECT_EQ(chain[0], "Entity with mode 0100644 exists at file location in dest path " +
                            fs::canonical(dst_).string() + "/a.txt");
    EXPECT_EQ(read(dst_ + "/a.txt"), "other");
}

TEST(ManifestReader, LinesAndCommandsAreBounded) {
    // The stream points into the text without copying it, so every text is a named variable that
    // outlives its stream.
    auto streamOf = [](const std::string& text) {
        auto s = std::make_unique<ManifestStream>();
        s->bytes = reinterpret_cast<const uint8_t*>(text.data());
        s->streamLength = text.size();
        return s;
    };
    std::string text = "abcd\n";
    char buffer[5];
    auto s = streamOf(text);
    EXPECT_FALSE(read_string_to_terminator(*s, false, buffer, 4));  // no room for the terminator
    // A new stream per attempt, so the result does not depend on how far the failed read advanced.
    s = streamOf(text);
    // Four characters and the terminating zero fill the buffer of five exactly, which is the
    // smallest size that works.
    EXPECT_TRUE(read_string_to_terminator(*s, false, buffer, 5));
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_FALSE(read_string_to_terminator(*s, false, buffer, 5));  // at the end

    // The tab separates the path from the touch time and the newline ends the command, so arg1 is
    // "p" and the time is 12.
    std::string tab = "=p\t12\n";
    s = streamOf(tab);
    ManifestCommand command;
    ASSERT_TRUE(read_next_manifest_command(*s, command, nullptr));
    EXPECT_EQ(command.command, '=');
    EXPECT_STREQ(command.arg1, "p");
    EXPECT_EQ(command.touchTime, 12);

    // The text stops right after the command character, so the reader must fail at the end of the
    // stream and log the missing byte.
    std::string lone = "x";
    s = streamOf(lone);
    ZLLogCapture capture;
    FKErrorPtr error;
    EXPECT_FALSE(read_next_manifest_command(*s, command, &error));
    EXPECT_EQ(error->localizedDescription(), "Failed to read command from manifest");
    EXPECT_TRUE(capture.contains("Expected to read 1 bytes but stream didn't have that many"));
}

}  // namespace
