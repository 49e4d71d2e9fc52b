// Domvarprobe loaded by the real diagnostics host (`diagnosticshost run`) on a temporary device
// root with home fixtures; observed through the host's JSON lines, the snapshot files the
// attachments name and the extension's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "DomvarprobeFixtures.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/RapidJson.h"
#include "system/LogFileTesting.h"
#include "system/ProgramRunTesting.h"

using namespace domvarprobe_testing;

namespace {

// Selects the extension's own lines when run() reads the log file.
constexpr const char* kLog = "com.korvane.domvar";
const std::string kPrefix = "[AccessoryDiagnosticsExtension] ";

struct Snapshot {
    std::string accessory;
    // Empty when the snapshot file holds no unsigned number for the log size, that is, when no
    // size was asked for.
    std::optional<uint64_t> logSize;
    bool audioClips = false;
    int64_t snapshotType = -1;
};

struct Outcome {
    int status = -1;
    std::string errorText;
    std::vector<std::string> lines;
    // Runs parallel to lines: entry n comes from output line n, even if that line names no
    // attachments.
    std::vector<std::vector<Snapshot>> attachments;  // per request
    std::vector<LogFileLine> log;

    // An empty level matches a line of any level; the message must match in full.
    bool logged(const std::string& message, const std::string& level = {}) const {
        for (const auto& l : log)
            if (l.message == message && (level.empty() || l.level == level)) return true;
        return false;
    }
};

class DomvarprobeHost : public ::testing::Test {
  protected:
    // File output is not switched off here, because the extension logs in another process and
    // run() reads its messages back from the log file.
    void SetUp() override {
        root_.write("/etc/log.conf", "level = debug\nprivate_data = 1\nstderr = 0\n");
        description("AccessoryDiagnosticsExtension");
    }

    // Writes the description the host loads the module by. DOMVARPROBE_MODULE has to be a string
    // literal from the build, since it is joined to the literals around it. A test may call this
    // again to name another principal class.
    void description(const std::string& principal) {
        root_.write(
            "/Library/Extensions/Domvarprobe.json",
            R"({"Identifier": "com.korvane.domvar.Domvarprobe", "Module": ")" DOMVARPROBE_MODULE
            R"(", "PrincipalClass": ")" +
                principal + R"("})");
    }

    // The host is a separate process, so the fixtures are passed as files under the device root
    // and not set in memory.
    void load(const std::vector<Home>& homes, const std::string& current = kThisDevice) {
        root_.write("/var/db/domvar/store.json", storeJSON(homes));
        root_.write("/var/db/domvar/residents.json", residentsJSON(homes, current));
        root_.write("/var/db/domvar/diagnostics.json", diagnosticsJSON(homes));
    }

    // Runs the host once over a JSON array of requests. The old log and snapshots are deleted
    // first, so what is read back belongs to this run alone, even when a test runs the host twice.
    // Deleting a path that is absent does nothing.
    Outcome run(const std::string& requests) {
        root_.write("/requests.json", requests);
        std::filesystem::remove(root_.path() + "/var/log/system.log");
        std::filesystem::remove_all(root_.path() + "/var/db/domvar/diagnostics");
        ProgramRun run = RunProgram(
            DIAGNOSTICSHOST_PROGRAM,
            {"diagnosticshost", "run", root_.path() + "/Library/Extensions/Domvarprobe.json",
             root_.path() + "/requests.json"});
        Outcome r;
        r.status = run.status;
        r.errorText = run.err;
        r.lines = run.outLines();
        for (const auto& line : r.lines) {
            FKJsonDocument d;
            d.Parse(line.c_str());
            std::vector<Snapshot> snapshots;
            // A line that is not an object, or has no attachments, still adds an empty list below,
            // which keeps the indexes in step with the lines.
            if (d.IsObject() && d.HasMember("attachments"))
                for (const auto& a : d["attachments"].GetArray()) snapshots.push_back(read(a));
            r.attachments.push_back(std::move(snapshots));
        }
        r.log = LogFileReader(root_.path()).lines(kLog);
        return r;
    }

    // Follows the attachment's path to the snapshot file and reads from it the options the
    // accessory was asked with. The checks in here apply to every attachment of every test that
    // calls run().
    static Snapshot read(const rapidjson::Value& attachment) {
        Snapshot s;
        const std::string path = attachment["path"].GetString();
        // Searching backwards from position 0 can match only at the start, so this requires the
        // path to lie under the device root.
        EXPECT_EQ(path.rfind(FKDeviceRootPrefix(), 0), 0u) << path;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        FKJsonDocument d;
        d.Parse(text.str().c_str());
        EXPECT_TRUE(d.IsObject()) << path;
        // EXPECT_TRUE does not stop the function, and looking up members in something that is not
        // an object would trip an assertion in RapidJSON.
        if (!d.IsObject()) return s;
        s.accessory = d["accessory"].GetString();
        if (d["logSizeBytes"].IsUint64()) s.logSize = d["logSizeBytes"].GetUint64();
        s.audioClips = d["enableAudioClips"].GetBool();
        s.snapshotType = d["snapshotType"].GetInt64();
        // These three options stay the same whatever the component or the accessory supports.
        EXPECT_EQ(d["delaySeconds"].GetUint64(), 0u);
        EXPECT_FALSE(d["recordAudio"].GetBool());
        EXPECT_FALSE(d["cirrakMetadataRequired"].GetBool());
        return s;
    }

    // The variable must be set, because a std::string cannot be built from a null pointer.
    static std::string FKDeviceRootPrefix() { return std::getenv("NERITH_ROOT"); }

    FKTemporaryDeviceRoot root_{"domvarprobe-host"};
};

}  // namespace

// The component is compared as a number. 1173134.0 equals it and is logged without its fraction,
// while 1173134.5 must not be cut down to it. A string or a boolean counts as no component and is
// logged as (null), just like a missing parameter.
TEST_F(DomvarprobeHost, AsksForAudioClipsOnlyForTheAudioComponentAsANumber) {
    Accessory speaker{accessoryId(1, 1), "Speaker"};
    // Supplies the audio bit, so for this accessory the component alone decides whether clips are
    // asked for.
    speaker.audio = 2;
    Accessory quiet{accessoryId(1, 2), "Lock"};  // no audio bit
    load({Home{homeId(1), "Home", {speaker, quiet}}});
    struct Case {
        const char* parameters;
        bool audioClips;  // for the speaker; never for the lock
        const char* componentText;
    };
    const Case cases[] = {
        {R"({"componentID": 1173134})", true, "1173134"},
        {R"({"componentID": 1173134.0})", true, "1173134"},
        {R"({"componentID": "1173134"})", false, "(null)"},
        {R"({"componentID": 1173135})", false, "1173135"},
        {R"({"componentID": 1173134.5})", false, "1173134.5"},
        {R"({"componentID": true})", false, "(null)"},
        {R"({})", false, "(null)"},
    };
    // All seven cases go into one run as seven requests, so a component taken from one request
    // must not carry over into the next.
    std::string requests = "[";
    for (size_t n = 0; n < std::size(cases); ++n)
        requests += (n ? ", " : "") + std::string(R"({"parameters": )") + cases[n].parameters + "}";
    Outcome r = run(requests + "]");
    ASSERT_EQ(r.status, 0) << r.errorText;
    ASSERT_EQ(r.attachments.size(), std::size(cases));
    for (size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(cases[n].parameters);
        ASSERT_EQ(r.attachments[n].size(), 2u);
        for (const auto& s : r.attachments[n]) {
            EXPECT_EQ(s.snapshotType, 2);
            // Clips need both conditions: the accessory supports them and the report is for the
            // audio component. The lock therefore expects false in every case.
            EXPECT_EQ(s.audioClips, s.accessory == speaker.id && cases[n].audioClips)
                << s.accessory;
        }
    }
    EXPECT_TRUE(r.logged(kPrefix + "Filing bugvault for component 1173134."));
    EXPECT_TRUE(r.logged(kPrefix + "Filing bugvault for component (null)."));
    EXPECT_TRUE(r.logged(kPrefix + "Audio clips are supported on Speaker/" + speaker.id + "."));
    EXPECT_TRUE(r.logged(kPrefix + "Audio clips are not supported on Lock/" + quiet.id + "."));
}

TEST_F(DomvarprobeHost, AsksForTheLargeLogOnlyWhereTheAccessoryAllowsIt) {
    Accessory sized{accessoryId(1, 1), "Bridge"};
    sized.options = 2;
    Accessory otherBits{accessoryId(1, 2), "Sensor"};
    // 5 is 4 + 1, which is not zero but lacks the bit of value 2. A check for any option at all,
    // in place of that bit, would fail here.
    otherBits.options = 5;
    Accessory none{accessoryId(1, 3), "Lock"};
    load({Home{homeId(1), "Home", {sized, otherBits, none}}});
    Outcome r = run(R"([{"parameters": {}}])");
    ASSERT_EQ(r.status, 0) << r.errorText;
    ASSERT_EQ(r.attachments.size(), 1u);
    ASSERT_EQ(r.attachments[0].size(), 3u);
    // Accessories are told apart by id, since transfers may complete in any order.
    for (const auto& s : r.attachments[0]) {
        SCOPED_TRACE(s.accessory);
        if (s.accessory == sized.id)
            EXPECT_EQ(s.logSize, std::optional<uint64_t>(52428800));
        else
            EXPECT_EQ(s.logSize, std::nullopt);
    }
    EXPECT_TRUE(r.logged(
        kPrefix + "Configurable max log size is supported on Bridge/" + sized.id + ".", "Info"));
    EXPECT_TRUE(
        r.logged(kPrefix + "Configurable max log size is not supported on Lock/" + none.id + "."));
}

TEST_F(DomvarprobeHost, GathersFromEveryHomeWhereThisDeviceIsThePrimaryResident) {
    Home main{homeId(1), "Home", {Accessory{accessoryId(1, 1), "Lock"}}};
    Home cabin{homeId(2), "Cabin", {Accessory{accessoryId(2, 1), "Plug"}}};
    // Status 6 is 4 + 2, so this device counts as primary although another bit is set as well. It
    // is also listed second, behind another device with status 2, so looking at the first resident
    // alone would miss it.
    cabin.residents = {{kOtherDevice, 2}, {kThisDevice, 6}};
    Home notPrimary{homeId(3), "Flat", {Accessory{accessoryId(3, 1), "Fan"}}};
    // Status 1 lacks the bit of value 2, so this device is a resident of the flat but not the
    // primary one.
    notPrimary.residents = {{kThisDevice, 1}, {kOtherDevice, 2}};
    Home noResidents{homeId(4), "Barn", {Accessory{accessoryId(4, 1), "Gate"}}};
    noResidents.residents = {};
    load({main, cabin, notPrimary, noResidents});
    Outcome r = run(R"([{"parameters": {"componentID": 7}}])");
    ASSERT_EQ(r.status, 0) << r.errorText;
    ASSERT_EQ(r.attachments.size(), 1u);
    // A set makes the comparison independent of the order in which the transfers complete.
    std::set<std::string> from;
    for (const auto& s : r.attachments[0]) from.insert(s.accessory);
    EXPECT_EQ(from, (std::set<std::string>{accessoryId(1, 1), accessoryId(2, 1)}));
    EXPECT_TRUE(r.logged(kPrefix + "Starting accessory diagnostics extension for FBQ", "Info"));
    EXPECT_TRUE(r.logged(kPrefix + "Iterating over 4 homes.", "Info"));
    EXPECT_TRUE(
        r.logged(kPrefix + "This device is the primary resident in home Cabin with 1 accessories.",
                 "Notice"));
    EXPECT_TRUE(r.logged(
        kPrefix + "This device is NOT the primary resident in home Flat with 1 accessories.",
        "Debug"));
    EXPECT_TRUE(r.logged(kPrefix + "Accessory " + accessoryId(1, 1) +
                         "/Lock supports diagnostics, retrieving logs."));

    // Another device's root: the same homes, but this device is no resident of them.
    load({main, cabin, notPrimary, noResidents}, "0E000000-0000-4000-8000-0000000000FF");
    // The homes keep their residents and only the current device differs, so the empty answer
    // comes from the residency check and not from missing accessories.
    r = run(R"([{"parameters": {}}])");
    ASSERT_EQ(r.status, 0) << r.errorText;
    ASSERT_EQ(r.attachments.size(), 1u);
    EXPECT_TRUE(r.attachments[0].empty());
}

// One transfer reports an error and one completes without a snapshot; neither yields an
// attachment, and neither may hold back the third.
TEST_F(DomvarprobeHost, ATransferErrorLeavesTheOtherTransfersAlone) {
    Accessory failing{accessoryId(1, 1), "Lock"};
    failing.errorCode = 4;
    Accessory noSnapshot{accessoryId(1, 2), "Sensor"};
    noSnapshot.snapshot = false;
    Accessory fine{accessoryId(1, 3), "Bridge"};
    load({Home{homeId(1), "Home", {failing, noSnapshot, fine}}});
    // The second request repeats the first in the same host process, which shows that a failed
    // transfer leaves nothing behind that spoils the next request.
    Outcome r = run(R"([{"parameters": {}}, {"parameters": {}}])");
    ASSERT_EQ(r.status, 0) << r.errorText;
    ASSERT_EQ(r.attachments.size(), 2u);
    for (const auto& each : r.attachments) {
        ASSERT_EQ(each.size(), 1u);
        EXPECT_EQ(each[0].accessory, fine.id);
    }
    bool errorLine = false;
    // Only the start of the message is compared, up to the error code, so the text that follows
    // the code may vary. One matching line at level Error is enough.
    for (const auto& l : r.log)
        errorLine |= l.level == "Error" &&
                     l.message.rfind(kPrefix + "Error retrieving diagnostics for accessory " +
                                         failing.id + ": Error Domain=DVErrorDomain Code=4",
                                     0) == 0;
    EXPECT_TRUE(errorLine);
}

TEST_F(DomvarprobeHost, AnswersNothingOffAHomeHub) {
    load({Home{homeId(1), "Home", {Accessory{accessoryId(1, 1), "Lock"}}}});
    root_.write("/etc/domvarbase/product.conf", "variant = 1\n");
    // Uses the audio component on purpose: even that must not get past the check for a home hub.
    Outcome r = run(R"([{"parameters": {"componentID": 1173134}}])");
    ASSERT_EQ(r.status, 0) << r.errorText;
    ASSERT_EQ(r.lines.size(), 1u);
    // A request that gathers nothing still gets its own line with an empty array. The whole line
    // is compared, so the order of members and the spacing count too.
    EXPECT_EQ(r.lines[0], R"({"request":0,"attachments":[]})");
    EXPECT_TRUE(r.log.empty());
}

TEST_F(DomvarprobeHost, RefusesBadInputWithAClearError) {
    load({Home{homeId(1), "Home", {Accessory{accessoryId(1, 1), "Lock"}}}});
    struct Case {
        const char* what;
        std::string requests;
        std::string principal;
        // Text expected somewhere in the message. Left empty, only the exit status, the missing
        // output and the Error: prefix are checked.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not JSON", "[{", "AccessoryDiagnosticsExtension", "the requests are not a JSON array"},
        {"not an array", R"({"parameters": {}})", "AccessoryDiagnosticsExtension",
         "the requests are not a JSON array"},
        {"parameters not an object", R"([{"parameters": 3}])", "AccessoryDiagnosticsExtension",
         "request 0: \"parameters\" must be an object"},
        {"unknown member", R"([{"parameters": {}}, {"files": []}])",
         "AccessoryDiagnosticsExtension", "request 1: unknown member \"files\""},
        {"too deep",
         "[{\"parameters\": {\"a\": " + std::string(40, '[') + std::string(40, ']') + "}}]",
         "AccessoryDiagnosticsExtension", "request 0: the parameters nest too deep"},
        {"no such principal class", "[]", "Nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because the last one names a class the module's entry does
        // not know and so leaves the result unset.
        description(c.principal);
        Outcome r = run(c.requests);
        EXPECT_EQ(r.status, 2);
        // Holds for the unknown member too, where request 0 is good and request 1 is not, so the
        // whole array has to be checked before the first answer is printed.
        EXPECT_TRUE(r.lines.empty());
        EXPECT_EQ(r.errorText.rfind("Error: ", 0), 0u) << r.errorText;
        if (!c.error.empty()) {
            EXPECT_NE(r.errorText.find(c.error), std::string::npos) << r.errorText;
        }
    }
    // The last case left an unknown principal class behind. The valid one is put back so that the
    // missing requests file is the only thing wrong.
    description("AccessoryDiagnosticsExtension");
    // Calls the program directly, because run() always writes the requests file it passes on.
    ProgramRun missing =
        RunProgram(DIAGNOSTICSHOST_PROGRAM,
                   {"diagnosticshost", "run", root_.path() + "/Library/Extensions/Domvarprobe.json",
                    root_.path() + "/no-such-file.json"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("Error: cannot read ", 0), 0u) << missing.err;
}
