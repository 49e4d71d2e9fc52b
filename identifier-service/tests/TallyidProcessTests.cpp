// Tallyid as a process: started by the launcher on temporary device roots, asked by clients, one
// cloud file shared by the devices of an account.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "TallyidProcessSupport.h"
#include "cirrak/CirrakTesting.h"
#include "store/LGIDCirrakStore.h"
#include "system/Notify.h"

namespace {

namespace fs = std::filesystem;

// The error_code overload turns a missing directory into an empty set instead of an exception. A
// check that a name is absent therefore also holds when the directory does not exist.
std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

// Returns 0 when stat fails, so a missing file fails a comparison with 0600 or 0700. The mask
// keeps only the permission bits.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Owns one cloud file and the devices that use it. Each test starts with a new cloud, so no
// records carry over from another test.
class TallyidProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // Schemes and secrets cross the connection as coded objects, so both classes are
        // registered in the test process before a client sends or receives one.
        LGIDScheme::registerCoding();
        LGIDSecret::registerCoding();
        cloud_ = std::make_unique<FKTemporaryDeviceRoot>("tallyid-cloud");
        cloudFile_ = cloud_->path() + "/cloud.db";
    }
    // Devices go first because their configuration names the file inside cloud_.
    void TearDown() override {
        devices_.clear();
        cloud_.reset();
    }

    TallyidDevice& device(const std::string& account = "alice", const std::string& name = "hub",
                          bool clientRight = true) {
        // Held by pointer so that the returned reference stays valid when a later call makes the
        // vector grow.
        devices_.push_back(std::make_unique<TallyidDevice>(cloudFile_, account, name, clientRight));
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(devices_.back()->start());
        return *devices_.back();
    }

    std::unique_ptr<FKTemporaryDeviceRoot> cloud_;
    std::string cloudFile_;
    std::vector<std::unique_ptr<TallyidDevice>> devices_;
};

// Follows client schemes through creation, rotation, reset, existingOnly lookup and clearing. The
// steps build on each other: later checks compare with values and files made earlier, so their
// order matters.
TEST_F(TallyidProcess, ClientSchemesStayOnTheDevice) {
    TallyidDevice& d = device();
    // The launcher is running by now but the service is not; the first request below starts it.
    EXPECT_EQ(d.pid(), 0) << "running before anyone asked";
    TallyidClient client;

    // Lifespan 0: the reference value alone, never rotating.
    auto forever = clientScheme("forever", 0);
    CallOutcome first = client.secret(forever, {{"syncWaitTime", 5.0}});
    ASSERT_TRUE(first.replied && first.secret) << (first.error ? first.error->description() : "");
    EXPECT_EQ(first.secret->value().size(), 36u);
    EXPECT_FALSE(first.secret->effectiveDate());
    EXPECT_FALSE(first.secret->isSynchronized());
    EXPECT_FALSE(first.secret->syncStatusCode()) << "a local store carries no status";
    EXPECT_GT(d.pid(), 0);
    // The same scheme asked again without options must give the stored value, not a new one.
    EXPECT_EQ(client.secret(forever, {}).secret->value(), first.secret->value());

    // A fixed lifespan: reference value and span value, the span's dates, one slot file.
    auto hourly = clientScheme("hourly", 3600);
    // This is 2024-01-01T00:00:00Z. A fixed date makes the span boundaries below exact; as the
    // first date asked for, it becomes the reference date.
    const FKDate date = FKDate::dateWithTimeIntervalSince1970(1704067200);
    CallOutcome hour = client.secret(hourly, {{"date", date}});
    ASSERT_TRUE(hour.secret);
    // Two parts of 36 characters: the reference value followed by the value of the span.
    EXPECT_EQ(hour.secret->value().size(), 72u);
    EXPECT_EQ(hour.secret->effectiveDate(), date);
    EXPECT_EQ(hour.secret->expirationDate(), date.dateByAddingTimeInterval(3600));
    // 5400 / 3600 is 1.5, so this date falls in span 1, which starts at date + 3600. The first 36
    // characters stay the same and the rest change.
    CallOutcome later = client.secret(hourly, {{"date", date.dateByAddingTimeInterval(5400)}});
    ASSERT_TRUE(later.secret);
    EXPECT_EQ(later.secret->value().substr(0, 36), hour.secret->value().substr(0, 36));
    EXPECT_NE(later.secret->value().substr(36), hour.secret->value().substr(36));
    EXPECT_EQ(later.secret->effectiveDate(), date.dateByAddingTimeInterval(3600));

    const std::string dir = d.cacheDirectory("com.example.metrics");
    // The record name is the file name without its suffix. nullopt matches the requests above,
    // which carry no qxId.
    const std::string ref =
        LGIDCirrakStore::referenceRecordIDForScheme(*hourly, std::nullopt).recordName();
    std::set<std::string> files = filesIn(dir);
    // The reference record has the bare name; _00 and _01 are the slots of the two spans requested
    // above.
    EXPECT_TRUE(files.count(ref + ".local"));
    EXPECT_TRUE(files.count(ref + "_00.local"));
    EXPECT_TRUE(files.count(ref + "_01.local"));
    // A client scheme must leave nothing behind in the form used for synced records.
    for (const auto& f : files) EXPECT_EQ(f.find(".cloud"), std::string::npos) << f;

    // Reset: a new reference value; the next request's date is the new reference date.
    CallOutcome reset = client.reset({hourly}, {});
    EXPECT_TRUE(reset.replied);
    EXPECT_FALSE(reset.error);
    // The date is the one used for later, but that answer began at date + 3600. After the reset
    // this request sets the reference date itself, so span 0 begins at date + 5400.
    CallOutcome afterReset = client.secret(hourly, {{"date", date.dateByAddingTimeInterval(5400)}});
    ASSERT_TRUE(afterReset.secret);
    EXPECT_NE(afterReset.secret->value().substr(0, 36), hour.secret->value().substr(0, 36));
    EXPECT_EQ(afterReset.secret->effectiveDate(), date.dateByAddingTimeInterval(5400))
        << "spans count from the new reference date";
    // An empty list is a valid request, not an error.
    EXPECT_FALSE(client.reset({}, {}).error);

    // existingOnly never creates anything.
    CallOutcome none = client.secret(clientScheme("never-made", 3600), {{"existingOnly", true}});
    ASSERT_TRUE(none.secret);
    EXPECT_EQ(none.secret->value(), "");
    EXPECT_FALSE(none.secret->effectiveDate());
    CallOutcome existing = client.secret(forever, {{"existingOnly", true}});
    ASSERT_TRUE(existing.secret);
    EXPECT_EQ(existing.secret->value(), first.secret->value());
    // The lookup must not leave a reference file either, or a later existingOnly request would
    // find one.
    EXPECT_EQ(filesIn(dir).count(LGIDCirrakStore::referenceRecordIDForScheme(
                                     *clientScheme("never-made", 3600), std::nullopt)
                                     .recordName() +
                                 ".local"),
              0u);

    // Sync of client schemes only replies without an error.
    CallOutcome sync = client.sync({hourly}, {});
    EXPECT_TRUE(sync.replied);
    EXPECT_FALSE(sync.error);

    // Private files in private directories.
    EXPECT_EQ(modeOf(dir + "/" + ref + ".local"), 0600u);
    // Checks the container directory, MetricsIdentifiers and com.korvane.Tallyid, then stops at
    // Library. The end is found by comparing text, so dir has to lie below exactly that path; the
    // parent of "/" is "/" again.
    for (std::string p = dir; p != d.path() + "/var/mobile/Library"; p = fs::path(p).parent_path())
        EXPECT_EQ(modeOf(p), 0700u) << p;

    // Clearing the local data removes every record file.
    client.clearLocalData();
    // existingOnly keeps the check itself from creating a new value. An empty answer shows that
    // the one-way clear took effect.
    EXPECT_TRUE(client.secret(forever, {{"existingOnly", true}}).secret->value().empty());

    // The log is written by other processes, so its lines are waited for rather than read once.
    EXPECT_TRUE(d.waitForLog(
        "[com.korvane.zqm-ae-eng.Ledgra:general] Ledgra: Tallyid Relm connection made from pid"));
    EXPECT_TRUE(
        d.waitForLog("<Info> [com.korvane.zqm-ae-eng.Ledgra:general] Ledgra: Secret requested for "
                     "scheme hourly"));
    EXPECT_TRUE(d.waitForLog("Ledgra: Returning secret for scheme hourly"));
}

// Takes a user scheme through its first sync and checks the secret, the cached records, the two
// notifications and an explicit sync.
TEST_F(TallyidProcess, UserSchemesSyncThroughTheCloud) {
    TallyidDevice& d = device();
    int token = -1;
    // Registered before the first request, so that a notification posted while it is served is not
    // missed.
    ASSERT_EQ(notify_register_check("LGLedgra:daily-user", &token), NOTIFY_STATUS_OK);
    int account = -1;
    ASSERT_EQ(notify_register_check("LGLedgra:LGCirrakAccountDidChangeNotification", &account),
              NOTIFY_STATUS_OK);
    int check = 0;
    // Uses up whatever the tokens report right after registration. A 1 in the later checks then
    // stands for a post made since.
    notify_check(token, &check);
    notify_check(account, &check);

    TallyidClient client;
    auto daily = userScheme("daily-user", {{"rotation", "daily"}});
    // The sync wait of 20 seconds stays below the client's own 40, so the service can answer
    // before the client gives up. The qxId is part of the record name, so 31 is passed again
    // below.
    CallOutcome out = client.secret(daily, {{"syncWaitTime", 20.0}, {"qxId", uint64_t(31)}});
    ASSERT_TRUE(out.replied && out.secret) << (out.error ? out.error->description() : "");
    EXPECT_TRUE(out.secret->isSynchronized());
    EXPECT_EQ(out.secret->syncStatusCode(), "Ready");
    EXPECT_EQ(out.secret->value().size(), 72u);

    const std::string dir = d.cacheDirectory("com.korvane.zqm-ae.ledgra.identifiers");
    const std::string ref = LGIDCirrakStore::referenceRecordIDForScheme(*daily, 31).recordName();
    EXPECT_TRUE(filesIn(dir).count(ref + ".cloud"));
    EXPECT_TRUE(filesIn(dir).count("UserRecordID"));
    // The coming daily slots are prepared and saved in the background.
    EXPECT_TRUE(TallyidDevice::waitForFile(dir + "/" + ref + "_1e.cloud", 30) ||
                TallyidDevice::waitForFile(dir + "/" + ref + "_00.cloud", 1));
    // The count takes in the reference record and UserRecordID as well as the slots.
    EXPECT_GE(filesIn(dir).size(), 30u);

    notify_check(token, &check);
    EXPECT_EQ(check, 1) << "LGLedgra:<namespace> posted";
    notify_check(account, &check);
    EXPECT_EQ(check, 1) << "the first user report is an account change";
    notify_cancel(token);
    notify_cancel(account);

    // Sync fetches the reference record again.
    CallOutcome sync = client.sync({daily}, {{"qxId", uint64_t(31)}});
    EXPECT_TRUE(sync.replied);
    EXPECT_FALSE(sync.error) << (sync.error ? sync.error->description() : "");
    EXPECT_TRUE(d.waitForLog("Ledgra: Started sync engine with"));
}

// The first device creates the secret and is stopped, then a second device with a root of its own
// asks for it. With only the cloud file in common, an equal value has to come from there.
TEST_F(TallyidProcess, TwoDevicesOfOneAccountAnswerTheSameSecret) {
    // Taken once and sent by every client, so that all requests fall in the same span even if the
    // clock passes a boundary meanwhile.
    const FKDate date = FKDate::date();
    auto scheme = userScheme("shared-ns", {{"lifespan", 86400 * 7}});
    std::string onHub;
    {
        TallyidDevice& hub = device("alice", "hub");
        TallyidClient client;
        CallOutcome out = client.secret(scheme, {{"date", date}, {"syncWaitTime", 20.0}});
        ASSERT_TRUE(out.secret);
        EXPECT_TRUE(out.secret->isSynchronized());
        onHub = out.secret->value();
        // Stopped before the second device starts, so the hub cannot answer for it.
        hub.stop();
    }
    TallyidDevice& tv = device("alice", "tv");
    // The environment is shared by the whole process, so the device is selected before the client
    // that should reach it is made.
    tv.select();
    TallyidClient client;
    CallOutcome out = client.secret(scheme, {{"date", date}, {"syncWaitTime", 20.0}});
    ASSERT_TRUE(out.secret);
    EXPECT_EQ(out.secret->value(), onHub) << "the server's copies were adopted";
    EXPECT_TRUE(out.secret->isSynchronized());
    const std::string ref =
        LGIDCirrakStore::referenceRecordIDForScheme(*scheme, std::nullopt).recordName();
    EXPECT_TRUE(
        filesIn(tv.cacheDirectory("com.korvane.zqm-ae.ledgra.identifiers")).count(ref + ".cloud"));

    // Another account has secrets of its own.
    TallyidDevice& bob = device("bob", "hub");
    bob.select();
    TallyidClient other;
    CallOutcome his = other.secret(scheme, {{"date", date}, {"syncWaitTime", 20.0}});
    ASSERT_TRUE(his.secret);
    EXPECT_NE(his.secret->value(), onHub);
}

TEST_F(TallyidProcess, AnAccountWithoutDeviceToDeviceEncryptionDoesNotSync) {
    {
        // Built directly and never started: it only supplies a root whose configuration names
        // carol and the cloud file, for the CirrakTesting calls made in this process.
        TallyidDevice setup(cloudFile_, "carol", "hub");
        setup.select();
        CirrakTesting::userRecordName("carol");
        // Turned off before the service runs, so its first attempt to sync already meets the
        // setting. ASSERT stops the test here, as the rest means nothing if this fails.
        ASSERT_TRUE(CirrakTesting::setDeviceToDeviceEncryption("carol", false));
    }
    TallyidDevice& d = device("carol", "hub");
    d.select();
    TallyidClient client;
    // Sync cannot succeed here, so the wait is short. The request still returns a secret, marked
    // as not synchronized and carrying the error as its status.
    CallOutcome out =
        client.secret(userScheme("plain", {{"lifespan", 3600}}), {{"syncWaitTime", 1.0}});
    ASSERT_TRUE(out.secret) << (out.error ? out.error->description() : "");
    EXPECT_FALSE(out.secret->isSynchronized());
    EXPECT_EQ(out.secret->syncStatusCode(), "LGError-702");
    EXPECT_TRUE(d.waitForLog("Ledgra: Error starting sync engine: "));
    EXPECT_TRUE(d.waitForLog("doesn't support device to device encryption"));
}

// Container names become directory names, so names that would lead elsewhere have to be refused
// before the file system is touched.
TEST_F(TallyidProcess, ABadContainerIsRefusedAndTouchesNothingOutside) {
    TallyidDevice& d = device();
    // The target of "../../../keep": from MetricsIdentifiers, three steps up lead to var/mobile,
    // and keep lies there.
    fs::create_directories(d.path() + "/var/mobile/keep");
    std::ofstream(d.path() + "/var/mobile/keep/file") << "x";
    TallyidClient client;
    // These stand for the parent, a path to an existing directory outside, a nested path and the
    // directory itself.
    for (const char* bad : {"..", "../../../keep", "a/b", "."}) {
        SCOPED_TRACE(bad);
        CallOutcome out = client.secret(clientScheme("ns", 0, bad), {});
        // The refusal is an ordinary reply with an error; the connection stays usable for the next
        // name.
        EXPECT_TRUE(out.replied);
        EXPECT_FALSE(out.secret);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->domain(), "LGError");
    }
    // Clearing removes files, so the file outside must survive this step as well as the refused
    // requests.
    client.clearLocalData();
    CallOutcome good = client.secret(clientScheme("ns", 0), {});
    EXPECT_TRUE(good.secret) << "the service goes on";
    EXPECT_TRUE(fs::exists(d.path() + "/var/mobile/keep/file"));
    // Comparing the whole set shows that no refused name left a directory behind, such as "a" from
    // "a/b".
    EXPECT_EQ(filesIn(d.path() + "/var/mobile/Library/com.korvane.Tallyid/MetricsIdentifiers"),
              (std::set<std::string>{"com.example.metrics"}));
}

// The same request succeeds in other tests, so the missing entitlement entry is what makes the
// difference.
TEST_F(TallyidProcess, APeerWithoutTheLookupRightIsRefused) {
    TallyidDevice& d = device("alice", "hub", false);
    TallyidClient client;
    // Either the error handler or the 20 second limit may end this call; both leave replied false,
    // so the test does not depend on which.
    CallOutcome out = client.secret(clientScheme("ns", 0), {}, 20);
    EXPECT_FALSE(out.secret);
    EXPECT_FALSE(out.replied) << "no reply reaches a refused peer";
    EXPECT_TRUE(d.waitForLog("Ledgra: Refusing Tallyid Relm connection from pid "));
    EXPECT_TRUE(d.waitForLog(
        "missing entitlement com.korvane.security.exception.mach-lookup.global-name listing "
        "com.korvane.Tallyid"));
    // The refused request must not have reached the code that creates records.
    EXPECT_FALSE(fs::exists(d.cacheDirectory("com.example.metrics")));
}

// Runs relmctl on the device's root; its standard output, and its exit status in *status.
std::string relmctl(const std::string& arguments, int* status) {
    // The line goes through a shell, so arguments must be quoted for it; the tests put their JSON
    // in single quotes. Standard error is merged in, so failure messages appear in the result.
    std::string command = std::string(RELMCTL_PROGRAM) + " " + arguments + " 2>&1";
    // The child inherits NERITH_ROOT, so the device has to be selected first. If popen fails the
    // output is empty and the status -1; otherwise it is the raw value from pclose, where 0 means
    // a normal exit with code 0.
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    *status = pipe ? pclose(pipe) : -1;
    return out;
}

// Sends hand-written archives instead of objects coded by the client classes, which checks the
// archive form itself. The arguments are a JSON array with one $archive entry per parameter before
// the completion.
TEST_F(TallyidProcess, RelmctlSendsSchemesAndPrintsSecrets) {
    TallyidDevice& d = device();
    d.select();
    int status = -1;
    std::string out = relmctl(
        R"(call com.korvane.Tallyid secretForScheme:options:completion: '[)"
        R"({"$archive": {"$class": "LGIDScheme", "namespace": "abc", "type": 1, "rotation": 0,)"
        R"( "lifespan": 3600, "container": "com.example.metrics", "localHash": 0,)"
        R"( "correlationHash": 0, "default": false}},)"
        R"( {"$archive": {"date": {"$date": "2024-01-01T00:00:00Z"}}}]')",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(R"("$class": "LGIDSecret")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("effectiveDate": {)"), std::string::npos) << out;
    // The date sent is the first one for this scheme, so it becomes the reference date and comes
    // back as the start of span 0.
    EXPECT_NE(out.find(R"("$date": "2024-01-01T00:00:00Z")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("isSynchronized": false)"), std::string::npos) << out;
    // The scheme built here must name the same record as the JSON above, so namespace, lifespan
    // and container have to agree.
    const std::string ref =
        LGIDCirrakStore::referenceRecordIDForScheme(*clientScheme("abc", 3600), std::nullopt)
            .recordName();
    // A literal pins the derivation of record names. Comparing ref with the files alone would
    // still pass if both sides changed together, though records stored under old names would no
    // longer be found.
    EXPECT_EQ(ref, "LG_IDA9kjWZB65Y2bCEc5wWB9eJCY");
    EXPECT_TRUE(filesIn(d.cacheDirectory("com.example.metrics")).count(ref + ".local"));

    // A list of schemes for a reset; the reply carries no error.
    out = relmctl(R"(call com.korvane.Tallyid doResetSchemes:options:completion: '[)"
                  R"({"$archive": [{"$class": "LGIDScheme", "namespace": "abc", "type": 1,)"
                  R"( "lifespan": 3600, "container": "com.example.metrics"}]}, {"$archive": {}}]')",
                  &status);
    EXPECT_EQ(status, 0) << out;
    // A class the service does not allow there is refused.
    out = relmctl(R"(call com.korvane.Tallyid secretForScheme:options:completion: '[)"
                  R"({"$archive": {"$class": "LGIDSecret", "value": "x"}}, {"$archive": {}}]')",
                  &status);
    EXPECT_NE(status, 0) << out;
}

}  // namespace
