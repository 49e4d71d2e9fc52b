// Appstager started on demand by the real launcher on a temporary device root with a daemon
// configuration, the accounts "mobile" and "_appstaged" and an entitlement table naming this test
// program; the test reaches it as a client and looks at replies, files and the disk log.
// Needs root (the service changes owners and thread identities); skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "AppstagerProtocol.h"
#include "LauncherHarness.h"
#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKPropertyListSerialization.h"
#include "fundra/FKURL.h"
#include "relm/FKRelmConnection.h"
#include "relm/testing/SelfExecutable.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLabel = "com.korvane.Appstager";
constexpr uid_t kMobile = 501;
constexpr uid_t kDaemon = 333;

// One reply of a call: the error (or none) and, for stage, the URL and link flag; `failed` when
// the call itself failed (refused connection, dropped reply).
struct Reply {
    bool failed = false;
    FKErrorPtr error;
    FKURLPtr url;
    bool hasSymlink = false;
    // Stays 0 unless the reply came from the pid call, so a test can tell a real pid by its being
    // above 0.
    int32_t pid = 0;
};

// A failed call is marked apart from its error, because an ordinary reply can carry an error too.
// The error may be null, as it is when no reply came in time.
Reply failedReply(FKErrorPtr e) {
    Reply r;
    r.failed = true;
    r.error = std::move(e);
    return r;
}

// Hands a reply from the connection's callback to the waiting test. The mutex guards the slot, and
// both sides hold the object through a shared pointer.
class Waiter {
  public:
    void put(Reply r) {
        std::lock_guard lock(mu_);
        reply_ = std::move(r);
        cv_.notify_all();
    }
    std::optional<Reply> wait() {
        std::unique_lock lock(mu_);
        // The predicate covers a reply that arrived before the wait began as well as spurious
        // wake-ups. After 20 seconds the slot may still be empty, and the caller must check for
        // that.
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return reply_.has_value(); });
        return reply_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Reply> reply_;
};

// Takes a path already mapped below the device root; it does no mapping of its own.
FKValue url(const std::string& path, bool directory = false) {
    return FKValue(FKURL::fileURLWithPath(path, directory));
}

// Builds the eight words that identify a client to the move call: the user at positions 0, 1 and
// 3, the group at 2 and 4, this process's pid at 5, then two zeros. token(501, 333) would give
// 501, 501, 333, 501, 333, pid, 0, 0.
FKValue token(uid_t uid, gid_t gid) {
    FKArray words;
    for (uint32_t w : {uint32_t(uid), uint32_t(uid), uint32_t(gid), uint32_t(uid), uint32_t(gid),
                       uint32_t(getpid()), 0u, 0u}) {
        words.push_back(FKValue(uint64_t(w)));
    }
    return FKValue(words);
}

// Gives each test its own device root, configuration and launcher. The service does not run after
// set-up; the first connection starts it, so a test can still place files that are read at
// start-up.
class AppstagerProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here also skips the test body, but TearDown still runs, with no connections and
        // a launcher that was never started.
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        root_ = deviceRoot_.path();
        ::chmod(root_.c_str(), 0755);
        // The ids must equal kMobile and kDaemon, against which the ownership checks compare.
        deviceRoot_.write("/etc/passwd",
                          "mobile:x:501:501::/var/mobile:/bin/false\n"
                          "_appstaged:x:333:333::/var/db/appstaged:/bin/false\n");
        deviceRoot_.write("/etc/group", "mobile:x:501:\n_appstaged:x:333:\n");
        deviceRoot_.write("/etc/sysvora/levels.plist", "");
        writePlist("/etc/sysvora/levels.plist", FKDictionary{{kLabel, FKValue(7)}});
        // These are platform paths without the device root in front; the tests reach the same
        // places through path().
        FKDictionary config = {
            {"helperLogDirectory", FKValue("/var/log/helper")},
            {"logDirectory", FKValue("/var/log/appstaged")},
            {"oldDataDirectoryPath", FKValue("/var/mobile/Library/appstaged")},
            {"dataDirectory", FKValue("/var/db/appstaged/data")},
            {"oldLoggingPath", FKValue("/var/mobile/Library/Logs/old")},
            {"oldArchiveDirectory", FKValue("/var/mobile/Library/archives")},
            {"roleUserMigrationMarkerFilePath", FKValue("/var/db/appstaged/marker.plist")},
            {"stagingRootForSystemContent", FKValue("/var/staging/system")},
            {"stagingRootForUserContent", FKValue("/var/staging/user")},
            {"currentUserDataDirectory", FKValue("/var/mobile/appstaged/data")},
            {"currentUserCachesDirectory", FKValue("/var/mobile/appstaged/caches")},
            {"nSimultaneousInstallations", FKValue(2)},
        };
        writePlist("/etc/inventra/daemon.plist", config);
        // The data directories, the old log directory and the archives are left out on purpose of
        // this list: a test that finds one of them knows that it or the service made it.
        for (const char* dir : {"/var/log/helper", "/var/log/appstaged", "/var/staging/system",
                                "/var/staging/user", "/var/db/appstaged", "/var/mobile/appstaged",
                                "/var/mobile/Containers", "/srv/items"}) {
            fs::create_directories(path(dir));
            ::chmod(path(dir).c_str(), 0755);
        }
        ::chown(path("/var/mobile/Containers").c_str(), kMobile, kMobile);
        ::chown(path("/var/staging/user").c_str(), kMobile, kMobile);
        ::chmod(path("/var").c_str(), 0755);
        ::chmod(path("/var/mobile").c_str(), 0755);
        // Starts with both the gate and the operations right granted. Tests that need less rewrite
        // the table before they call.
        setEntitlements(true, FKValue(true));
        // The raw string is interrupted so that the program path, a string literal from the build,
        // is joined into the middle of the job description.
        ASSERT_TRUE(launcher_.start(root_, kLabel, R"({
            "Label": "com.korvane.Appstager",
            "Program": ")" APPSTAGER_PROGRAM R"(",
            "Services": ["com.korvane.Appstager"],
            "ThrottleInterval": 0 })"));
    }
    void TearDown() override {
        // Connections are closed while the launcher still runs, and only then is the service
        // stopped.
        for (auto& c : connections_) c->invalidate();
        connections_.clear();
        launcher_.stop();
    }

    std::string path(const std::string& platformPath) const { return FKDevicePath(platformPath); }

    void writePlist(const std::string& platformPath, const FKDictionary& d) {
        fs::create_directories(fs::path(path(platformPath)).parent_path());
        // A fatal assertion leaves only this helper, not the test that called it, though the test
        // is still marked as failed.
        ASSERT_TRUE(
            FKPropertyListWriteFile(path(platformPath), FKValue(d), FKPropertyListFormat::XML));
        ::chmod(path(platformPath).c_str(), 0644);
    }

    // The entitlement table: this program holds the gate as `allowed` (or nothing) and the
    // operations right as `ops` (a typed JSON value, or nothing).
    void setEntitlements(std::optional<bool> allowed, FKValue ops) {
        // The entries are joined by hand, so the comma is added only when both are present; with
        // neither, the object stays empty but valid.
        std::string entitlements;
        if (allowed) {
            entitlements += std::string("\"com.korvane.private.Appstager.allowed\": ") +
                            (*allowed ? "true" : "false");
        }
        if (!ops.isNone()) {
            if (!entitlements.empty()) entitlements += ", ";
            entitlements += "\"com.korvane.private.Appstager.InstallDaemonOpsEnabled\": ";
            // Text keeps its quotes and anything else is written as a bare boolean.
            // FKValue("true") becomes "true" with quotes and FKValue(true) becomes true without
            // them, which lets a test tell the two types apart.
            entitlements += ops.isString() ? "\"" + *ops.asString() + "\""
                                           : (ops.boolValue() ? "true" : "false");
        }
        // The table is keyed by the path of this executable, since the test process itself is the
        // client.
        deviceRoot_.write("/etc/relm/entitlements.json",
                          "{ \"" + selfExecutable() +
                              "\": { \"signing-identifier\": \"test\", "
                              "\"extension\": false, \"entitlements\": { " +
                              entitlements + " } } }\n",
                          0644, 0755);
    }

    std::shared_ptr<FKRelmConnection> connect() {
        auto c = FKRelmConnection::initWithMachServiceName(kAppstagerServiceName);
        // The interface is set before the connection is resumed, so it is in place when messages
        // start to flow.
        c->setRemoteObjectInterface(AppstagerProtocolInterface());
        c->resume();
        // Kept in the fixture so that the connection outlives this call and TearDown can close it.
        connections_.push_back(c);
        return c;
    }

    // Makes an asynchronous call look synchronous: sends the method M over a new connection, then
    // blocks until its reply or its failure arrives. The new connection makes the service judge
    // the client again, so a rewritten entitlement table counts from the next call on.
    template <auto M, class... A>
    Reply call(A... args) {
        // Shared with the callbacks because a reply may arrive after the wait has timed out and
        // this function has returned.
        auto waiter = std::make_shared<Waiter>();
        // Reached when the connection is refused or breaks, in which case the method's own reply
        // block would leave the test waiting.
        auto proxy = connect()->remoteObjectProxyWithErrorHandler(
            [waiter](FKErrorPtr e) { waiter->put(failedReply(e)); });
        // The branch is chosen by the type of the member pointer, not its value, so a method with
        // the same signature as stageItemAtURL would also land here. Branches not chosen are
        // discarded at compile time, where their argument lists would not fit.
        if constexpr (std::is_same_v<decltype(M), decltype(&AppstagerProtocol::stageItemAtURL)>) {
            proxy->template call<M>(
                args...,
                AppstagerProtocol::StageReply([waiter](FKValue u, bool link, FKErrorPtr e) {
                    Reply r;
                    r.error = e;
                    r.url = std::const_pointer_cast<const FKURL>(u.asObject<FKURL>());
                    r.hasSymlink = link;
                    waiter->put(r);
                }));
        } else if constexpr (std::is_same_v<
                                 decltype(M),
                                 decltype(&AppstagerProtocol::getPidForTestingWithCompletion)>) {
            // The pid call takes nothing but its completion, so args is not forwarded.
            proxy->template call<M>(std::function<void(int32_t)>([waiter](int32_t pid) {
                Reply r;
                r.pid = pid;
                waiter->put(r);
            }));
        } else {
            proxy->template call<M>(args..., AppstagerProtocol::ErrorReply([waiter](FKErrorPtr e) {
                                        Reply r;
                                        r.error = e;
                                        waiter->put(r);
                                    }));
        }
        auto reply = waiter->wait();
        EXPECT_TRUE(reply.has_value()) << "no reply in time";
        // On a timeout the failure is recorded above and the test goes on with a failed reply that
        // has no error.
        return reply.value_or(failedReply(nullptr));
    }

    // Reads the log afresh each time, because the service keeps appending to it. A missing file
    // gives an empty string.
    std::string helperLog() const {
        std::ifstream in(FKDevicePath("/var/log/helper/appstage_helper.log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string describe(const Reply& r) {
        return r.error ? r.error->domain() + " " + std::to_string(r.error->code()) + " " +
                             r.error->localizedDescription()
                       : std::string("no error");
    }
    // Uses lstat so that a symbolic link reports its own owner, not that of its target. A missing
    // path gives -1, which equals neither account.
    static uid_t ownerOf(const std::string& p) {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
    }

    // Members are destroyed in reverse order, so the device root declared first outlives the
    // launcher and the connections that use it.
    FKTemporaryDeviceRoot deviceRoot_{"appstager-process"};
    LauncherHarness launcher_;
    std::string root_;
    std::vector<std::shared_ptr<FKRelmConnection>> connections_;
};

// Short names for the member pointers, usable as template arguments because they are constants.
constexpr auto kMigrate = &AppstagerProtocol::migrateMobileContentWithCompletion;
constexpr auto kWipe = &AppstagerProtocol::wipeStagingRootAndSetUpPerUserDataDirWithCompletion;
constexpr auto kStage = &AppstagerProtocol::stageItemAtURL;
constexpr auto kSafeHarbor = &AppstagerProtocol::createSafeHarborWithIdentifier;
constexpr auto kMove = &AppstagerProtocol::moveItemInStagingDirectory;
constexpr auto kPid = &AppstagerProtocol::getPidForTestingWithCompletion;

}  // namespace

// A gate entitlement that is false and one that is absent both end in a refused connection, which
// arrives as a failed call and not as an error in a reply.
TEST_F(AppstagerProcess, GateNeedsTheBooleanTrue) {
    // The first value writes the entry as false; the empty optional leaves it out of the table.
    for (std::optional<bool> allowed : {std::optional<bool>(false), std::optional<bool>()}) {
        SCOPED_TRACE(allowed ? "false" : "absent");
        setEntitlements(allowed, FKValue(true));
        Reply r = call<kPid>();
        EXPECT_TRUE(r.failed);
    }
    std::string program = fs::path(selfExecutable()).filename();
    // The refusal is logged by the service with the client's program name and pid, both of which
    // belong to this test process.
    EXPECT_NE(helperLog().find("connection attempt from " + program + " (pid " +
                               std::to_string(getpid()) +
                               ") missing entitlement: com.korvane.private.Appstager.allowed"),
              std::string::npos)
        << helperLog();
    // The gate alone is enough to ask for the pid; the operations right is not needed. The answer
    // must match the process the launcher started.
    setEntitlements(true, FKValue());
    EXPECT_EQ(call<kPid>().pid, launcher_.pidOf(kLabel));
}

// Each guarded operation must answer with the same code and text for the same flaw in the right.
// The text "true" is treated like false, not like a missing entry.
TEST_F(AppstagerProcess, RightCheckCodes) {
    std::string client =
        fs::path(selfExecutable()).filename().string() + " (pid " + std::to_string(getpid()) + ")";
    struct Case {
        const char* name;
        FKValue ops;
        std::string text;
    };
    for (const Case& c :
         {Case{"absent", FKValue(),
               "Client " + client +
                   " does not have the required entitlement "
                   "'com.korvane.private.Appstager.InstallDaemonOpsEnabled'"},
          Case{"false", FKValue(false),
               "Client " + client +
                   " has the entitlement 'com.korvane.private.Appstager.InstallDaemonOpsEnabled' "
                   "but its value is FALSE"},
          Case{"text", FKValue("true"),
               "Client " + client +
                   " has the entitlement 'com.korvane.private.Appstager.InstallDaemonOpsEnabled' "
                   "but its value is FALSE"}}) {
        SCOPED_TRACE(c.name);
        setEntitlements(true, c.ops);
        fs::create_directories(path("/var/staging/system/x"));
        // The calls all run while the list is built, before the first reply is examined. Several
        // carry arguments that would fail later checks, such as an item that does not exist, so
        // code 2 also shows that the right is checked ahead of those.
        for (Reply r :
             {call<kMigrate>(), call<kWipe>(), call<kStage>(url(path("/srv/items/x")), FKValue()),
              call<kSafeHarbor>(FKValue("id"), FKValue("p"), FKValue(2),
                                url(path("/var/staging/user/x"))),
              call<kMove>(FKValue(0), FKValue("x"), url(path("/srv/x")), token(0, 0))}) {
            ASSERT_TRUE(r.error) << c.name;
            EXPECT_EQ(r.error->domain(), "ZTInstallerErrorDomain");
            EXPECT_EQ(r.error->code(), 2);
            EXPECT_EQ(r.error->localizedDescription(), c.text);
        }
    }
}

TEST_F(AppstagerProcess, StageCopiesIntoADaemonOwnedTemporaryDirectory) {
    // Checks before the right: a non-URL is refused even without the operations right.
    setEntitlements(true, FKValue());
    Reply r = call<kStage>(FKValue("not a url"), FKValue());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), 104);
    EXPECT_EQ(r.error->localizedDescription(), "url parameter is not a valid url");
    // Gives the right back, as the rest of the test stages items for real.
    setEntitlements(true, FKValue(true));

    std::string app = path("/srv/items/App.app");
    fs::create_directories(app + "/Resources");
    std::ofstream(app + "/Info.plist") << "info";
    ::chmod((app + "/Info.plist").c_str(), 0640);
    // The link target is relative, so it still resolves inside the copy once the bundle has been
    // staged elsewhere.
    fs::create_symlink("Info.plist", app + "/Link");
    // No options, the clone option as text and the clone option as a boolean must all lead to the
    // same visible result.
    for (FKValue options : {FKValue(), FKValue(FKDictionary{{"PerformKVFSClone", FKValue("yes")}}),
                            FKValue(FKDictionary{{"PerformKVFSClone", FKValue(true)}})}) {
        r = call<kStage>(url(app, true), options);
        ASSERT_FALSE(r.error) << describe(r);
        ASSERT_TRUE(r.url);
        EXPECT_TRUE(r.hasSymlink);
        EXPECT_EQ(r.url->lastPathComponent(), "App.app");
        std::string staged = r.url->path();
        // The staged item lies one level down, as in system/<temporary>/App.app, so going up twice
        // has to reach the staging root.
        EXPECT_EQ(fs::path(staged).parent_path().parent_path(), path("/var/staging/system"));
        EXPECT_EQ(ownerOf(fs::path(staged).parent_path()), kDaemon);
        EXPECT_EQ(ownerOf(staged + "/Info.plist"), kDaemon);
        // Checks the link itself: the owner is changed on it as well, not only on the file it
        // points to.
        EXPECT_EQ(ownerOf(staged + "/Link"), kDaemon);
        EXPECT_TRUE(fs::is_symlink(staged + "/Link"));
        // The source mode 0640 has to survive both the copy and the change of owner.
        EXPECT_EQ(fs::status(staged + "/Info.plist").permissions() & fs::perms::all,
                  fs::perms(0640));
    }

    // A missing source is reported with code 3, apart from the 104 given for arguments of the
    // wrong type.
    r = call<kStage>(url(path("/srv/items/missing")), FKValue());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), 3);
    EXPECT_EQ(r.error->localizedDescription(),
              "Could not access item to be installed at " + path("/srv/items/missing"));
    r = call<kStage>(url(app, true), FKValue("options"));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code(), 104);
    EXPECT_EQ(r.error->localizedDescription(), "options parameter is not a valid dictionary");
    // Three successful stages left three directories; the failures left none.
    size_t dirs = 0;
    for (auto& e : fs::directory_iterator(path("/var/staging/system"))) dirs += e.is_directory();
    EXPECT_EQ(dirs, 3u);
}

// Each refusal is tried first against the same staged item, which must stay in place, so the final
// successful move can still use it.
TEST_F(AppstagerProcess, MoveChecksThePathTheClientAndTheDestination) {
    std::string staging = path("/var/staging/system");
    fs::create_directories(staging + "/tmp1/Item");
    std::ofstream(staging + "/tmp1/Item/file") << "x";
    // Lies inside the staging root by name but leads out of it, which a check on the text of the
    // path alone would not notice.
    fs::create_symlink(path("/srv/items"), staging + "/escape");
    // Owned by root with mode 0777, so user 501 can write here; in the 0755 directory below only
    // root can.
    std::string open = path("/srv/open");
    fs::create_directories(open);
    ::chmod(open.c_str(), 0777);
    std::string closed = path("/srv/closed");
    fs::create_directories(closed);
    ::chmod(closed.c_str(), 0755);
    // Points to the writable directory, so a refusal through this path is due to the link and not
    // to the permissions.
    fs::create_symlink(open, path("/srv/linked"));

    struct Case {
        const char* name;
        FKValue root, relative, destination, tokenValue;
        int64_t code;
        std::string text;
    };
    // The rows isolate one reason each. The last one uses the root token so that write access to
    // the closed directory is granted and the check for an existing destination is reached; with
    // token 501 it could stop earlier.
    std::vector<Case> cases = {
        {"unknown root", FKValue(9), FKValue("tmp1/Item"), url(open + "/Item"),
         token(kMobile, kMobile), 104, "Failed to get the staging root for identifier 9"},
        {"dot dot", FKValue(0), FKValue("tmp1/../tmp1/Item"), url(open + "/Item"),
         token(kMobile, kMobile), 104,
         "Relative path string tmp1/../tmp1/Item contains '..', which isn't allowed"},
        {"link out of the root", FKValue(0), FKValue("escape"), url(open + "/Item"),
         token(kMobile, kMobile), 104, "Path " + staging + "/escape isn't a child of " + staging},
        {"not a url", FKValue(0), FKValue("tmp1/Item"), FKValue("/srv/open/Item"),
         token(kMobile, kMobile), 104,
         "Parameter validation failed, destinationURL /srv/open/Item parameter was not a valid "
         "url"},
        {"no write access", FKValue(0), FKValue("tmp1/Item"), url(closed + "/Item"),
         token(kMobile, kMobile), 3,
         "Unable to confirm write access for user 501 to " + closed + "/Item"},
        {"parent is a link", FKValue(0), FKValue("tmp1/Item"), url(path("/srv/linked") + "/Item"),
         token(kMobile, kMobile), 3,
         "Unable to confirm write access for user 501 to " + path("/srv/linked") + "/Item"},
        {"destination exists", FKValue(0), FKValue("tmp1/Item"), url(closed), token(0, 0), 2,
         "Failed to move item from " + staging + "/tmp1/Item to " + closed +
             " because destination already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = call<kMove>(c.root, c.relative, c.destination, c.tokenValue);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code(), c.code);
        EXPECT_EQ(r.error->localizedDescription(), c.text);
        // A refused move must leave the source untouched.
        EXPECT_TRUE(fs::exists(staging + "/tmp1/Item/file"));
    }
    // None of the refusals may leave a partial item in the directory that was open for writing.
    EXPECT_TRUE(fs::is_empty(open));

    Reply r =
        call<kMove>(FKValue(0), FKValue("tmp1/Item"), url(open + "/Item"), token(kMobile, kMobile));
    ASSERT_FALSE(r.error) << describe(r);
    EXPECT_FALSE(fs::exists(staging + "/tmp1/Item"));
    // The moved tree, until now owned by root, goes to the user named in the token, both the
    // directory and the file inside it.
    EXPECT_EQ(ownerOf(open + "/Item"), kMobile);
    EXPECT_EQ(ownerOf(open + "/Item/file"), kMobile);
    // The line gives the owner, group and mode of the destination's parent: root, root and 0777.
    EXPECT_NE(helperLog().find("Checking access to " + open + " for uid 501 dir is 0/0 : 0777"),
              std::string::npos);
}

TEST_F(AppstagerProcess, MigrationMovesOwnsAndMarks) {
    // Lays out the three old places: a data directory with a nested file, a log directory with one
    // log, and an archive directory.
    fs::create_directories(path("/var/mobile/Library/appstaged/sub"));
    std::ofstream(path("/var/mobile/Library/appstaged/sub/state")) << "s";
    fs::create_directories(path("/var/mobile/Library/Logs/old"));
    std::ofstream(path("/var/mobile/Library/Logs/old/appstaged.log")) << "l";
    fs::create_directories(path("/var/mobile/Library/archives/a"));
    Reply r = call<kMigrate>();
    ASSERT_FALSE(r.error) << describe(r);
    EXPECT_EQ(ownerOf(path("/var/db/appstaged/data")), kDaemon);
    // The tree keeps its shape: sub/state from the old data directory appears as data/sub/state,
    // and the new owner applies to nested files too.
    EXPECT_EQ(ownerOf(path("/var/db/appstaged/data/sub/state")), kDaemon);
    // The new log directory already exists, so the log is moved into it rather than the directory
    // being replaced.
    EXPECT_EQ(ownerOf(path("/var/log/appstaged/appstaged.log")), kDaemon);
    EXPECT_FALSE(fs::exists(path("/var/mobile/Library/Logs/old")));
    EXPECT_FALSE(fs::exists(path("/var/mobile/Library/archives")));
    FKValue marker = FKPropertyListReadFile(path("/var/db/appstaged/marker.plist"));
    // The fixture puts no system version file on the device root, and the marker is expected to
    // say "Unknown".
    EXPECT_EQ(marker.objectForKey("ZTHMigrationVersionNumber"), FKValue("Unknown"));
    EXPECT_TRUE(marker.objectForKey("ZTHMigrationTime").isString());
    // Again: nothing left to move, and the marker is written again.
    fs::remove(path("/var/db/appstaged/marker.plist"));
    // Repeating the migration after it has finished must succeed, though the old places are gone.
    r = call<kMigrate>();
    ASSERT_FALSE(r.error) << describe(r);
    EXPECT_TRUE(fs::exists(path("/var/db/appstaged/marker.plist")));
}

TEST_F(AppstagerProcess, WipeEmptiesStagingAndMakesTheDaemonsDirectories) {
    fs::create_directories(path("/var/staging/system/old/deep"));
    fs::create_directories(path("/var/staging/user/old"));
    Reply r = call<kWipe>();
    ASSERT_FALSE(r.error) << describe(r);
    // The root itself has to remain: is_empty throws on a path that does not exist.
    EXPECT_TRUE(fs::is_empty(path("/var/staging/system")));
    // Both lie below the mobile user's home, yet they must belong to the daemon account.
    for (const char* dir : {"/var/mobile/appstaged/data", "/var/mobile/appstaged/caches"}) {
        EXPECT_EQ(ownerOf(path(dir)), kDaemon) << dir;
        EXPECT_EQ(fs::status(path(dir)).permissions() & fs::perms::all, fs::perms(0755));
    }
    // The wipe covers the user staging root as well as the system one.
    EXPECT_FALSE(fs::exists(path("/var/staging/user/old")));
}

TEST_F(AppstagerProcess, SafeHarborFromStagedContent) {
    // Content for a safe harbor has to lie below a staging root, with its data under Container and
    // its description under Info.
    std::string content = path("/var/staging/user/content");
    fs::create_directories(content + "/Container/Documents");
    // A second directory next to Documents, there to show that not everything in the container is
    // carried over.
    fs::create_directories(content + "/Container/Other");
    fs::create_directories(content + "/Info");
    std::ofstream(content + "/Container/Documents/note") << "n";
    ASSERT_TRUE(FKPropertyListWriteFile(content + "/Info/Info.plist",
                                        FKValue(FKDictionary{{"Version", FKValue("1")}}),
                                        FKPropertyListFormat::XML));
    Reply r =
        call<kSafeHarbor>(FKValue("com.example.app"), FKValue(), FKValue(2), url(content, true));
    ASSERT_FALSE(r.error) << describe(r);
    // The path is built from the container type 2, "default" because no persona was given, and the
    // identifier.
    std::string container = path("/var/mobile/Containers/2/default/com.example.app");
    EXPECT_TRUE(fs::exists(container + "/Documents/note"));
    EXPECT_FALSE(fs::exists(container + "/Other"));
    // The files end up with the mobile account, whereas staged items go to the daemon.
    EXPECT_EQ(ownerOf(container + "/Documents/note"), kMobile);
    // The staged content is used up by a successful call.
    EXPECT_FALSE(fs::exists(content));

    struct Case {
        const char* name;
        FKValue identifier, type, incoming;
        int64_t code;
        std::string text;
    };
    // The content URL used in the first rows no longer exists after the call above, so these
    // refusals come from checking the arguments, not from reading the content. In the last row the
    // URL is a staging root itself, which does not count as being inside one.
    for (const Case& c :
         {Case{"identifier", FKValue(5), FKValue(2), url(content), 104,
               "Identifier parameter was not a string"},
          Case{"type 15", FKValue("a"), FKValue(15), url(content), 104,
               "Container type parameter did not correspond to a defined container content class."},
          Case{"outside staging", FKValue("a"), FKValue(2), url(path("/srv/items")), 104,
               "incomingURL " + path("/srv/items") + " is not inside a staging root"},
          Case{"existing", FKValue("com.example.app"), FKValue(2), url(path("/var/staging/user")),
               104,
               "incomingURL " + path("/var/staging/user") + " is not inside a staging root"}}) {
        SCOPED_TRACE(c.name);
        r = call<kSafeHarbor>(c.identifier, FKValue("p"), c.type, c.incoming);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code(), c.code);
        EXPECT_EQ(r.error->localizedDescription(), c.text);
    }
    fs::create_directories(path("/var/staging/user/second/Info"));
    r = call<kSafeHarbor>(FKValue("x"), FKValue(), FKValue(3),
                          url(path("/var/staging/user/second")));
    ASSERT_TRUE(r.error);
    // Type 3 is a defined container type, unlike 15, so it passes the parameter check and is
    // refused later with a code of its own.
    EXPECT_EQ(r.error->code(), 25);
    EXPECT_EQ(r.error->localizedDescription(),
              "Safe harbors are not supported for container type 3");
}

TEST_F(AppstagerProcess, DieForTestingEndsTheProcessWithStatusOne) {
    // Asked before the process ends, because the pid is what links the exit line in the launcher's
    // log to this process.
    int32_t pid = call<kPid>().pid;
    ASSERT_GT(pid, 0);
    // The method sends no reply, so nothing is waited for and the end of the process has to be
    // observed from outside.
    connect()->remoteObjectProxy()->call<&AppstagerProtocol::dieForTesting>();
    // Signal 0 only tests whether the process exists. The loop gives it up to 200 times 20 ms,
    // about 4 seconds.
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) usleep(20000);
    std::string log;
    // The launcher may write its exit line some time after the process has gone, so the log is
    // read again for up to another 4 seconds.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(path("/var/log/system.log"));
        log.assign(std::istreambuf_iterator<char>(in), {});
        if (log.find("(pid " + std::to_string(pid) + ") exited with status 1") != std::string::npos)
            break;
        usleep(20000);
    }
    EXPECT_NE(log.find("(pid " + std::to_string(pid) + ") exited with status 1"),
              std::string::npos);
    EXPECT_NE(helperLog().find("requested that com.korvane.Appstager exit. Exiting."),
              std::string::npos);
}

// The launcher starts the service at the first look-up, so old helper logs put in place before
// it are moved at the service's start: names .0 to .N (N = 1 files, 4 on builds that allow
// internal security policies).
class AppstagerStartUp : public AppstagerProcess {
  protected:
    // Must run before anything else in the test contacts the service, because the moves happen
    // once, at its start.
    void expectMoves(bool internal, int moved) {
        deviceRoot_.write("/etc/os_variant.conf",
                          internal ? "allows_internal_security_policies = 1\n" : "");
        // Six files are more than either kind of build moves, so there are always some that must
        // stay behind.
        for (int i = 0; i < 6; ++i) {
            std::ofstream(path("/var/log/appstaged/appstage_helper.log." + std::to_string(i))) << i;
        }
        // This first call starts the service. An answer also means that the moves are over, since
        // they come before the service begins to listen.
        ASSERT_GT(call<kPid>().pid, 0);
        for (int i = 0; i < 6; ++i) {
            std::string name = "appstage_helper.log." + std::to_string(i);
            // With moved at 2, the names .0 and .1 must be in the helper's directory and .2 to .5
            // still in the old one; the next check is the exact opposite.
            EXPECT_EQ(fs::exists(path("/var/log/helper/" + name)), i < moved) << name;
            EXPECT_EQ(fs::exists(path("/var/log/appstaged/" + name)), i >= moved) << name;
        }
        EXPECT_NE(helperLog().find("com.korvane.Appstager built at "), std::string::npos);
    }
};

TEST_F(AppstagerStartUp, CustomerBuildMovesTwoOldLogs) {
    // With a file count of 1 the inclusive range 0 to 1 gives two moves.
    expectMoves(false, 2);
}

TEST_F(AppstagerStartUp, InternalBuildMovesFiveOldLogs) {
    // With a file count of 4 the inclusive range 0 to 4 gives five.
    expectMoves(true, 5);
}

// Nothing to migrate (no old data directory, no old logs) is no failure: the marker is written.
TEST_F(AppstagerProcess, MigrationWithNothingToMoveWritesTheMarker) {
    Reply r = call<kMigrate>();
    ASSERT_FALSE(r.error) << describe(r);
    // Without an old data directory, no empty new one is created either.
    EXPECT_FALSE(fs::exists(path("/var/db/appstaged/data")));
    EXPECT_TRUE(fs::exists(path("/var/db/appstaged/marker.plist")));
}
