// Prefroute loaded by the real flow host (`flowhost run`) on a temporary device root with a
// domain-classification fixture; observed through the host's JSON lines, the flow frameworks'
// journal and the plug-in's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fundra/DeviceRootTesting.h"
#include "fundra/RapidJson.h"
#include "system/LogFileTesting.h"
#include "system/ProgramRunTesting.h"

namespace {

// The log subsystem whose lines are collected; it must match the one prefrouteLog() is created
// with.
constexpr const char* kLog = "com.korvane.vesk.settings";

// What one host run left behind: exit status, error text, output lines, journal entries and log
// lines.
struct Outcome {
    int status = -1;
    std::string errorText;
    std::vector<std::string> lines;
    std::vector<std::string> journal;  // "call:parse" or "submitAndForget:<typeName>"
    std::vector<LogFileLine> log;

    // An index past the end gives an empty object, so tests check the number of lines before they
    // read members.
    FKJsonDocument line(size_t n) const {
        FKJsonDocument d;
        d.Parse(n < lines.size() ? lines[n].c_str() : "{}");
        return d;
    }
    // The message must match in full; an empty level accepts a line of any level.
    bool logged(const std::string& message, const std::string& level = {}) const {
        for (const auto& l : log)
            if (l.message == message && (level.empty() || l.level == level)) return true;
        return false;
    }
};

class PrefrouteHost : public ::testing::Test {
  protected:
    void SetUp() override {
        // The debug level is needed because many of the expected lines, such as the pre-warm ones,
        // are logged with os_log_debug.
        root_.write("/etc/log.conf", "level = debug\nprivate_data = 1\nstderr = 0\n");
        description("Prefroute");
    }

    // Writes the descriptor that names the module and its principal class. PREFROUTE_MODULE is a
    // string literal macro, joined to its neighbours by the compiler before the + operators apply.
    void description(const std::string& principal) {
        root_.write(
            "/Library/Extensions/Prefroute.json",
            R"({"Identifier": "com.korvane.vesk.settings.Prefroute", "Module": ")" PREFROUTE_MODULE
            R"(", "PrincipalClass": ")" +
                principal + R"("})");
    }
    void fixture(const std::string& json) { root_.write("/var/db/veskkitflow/fixture.json", json); }

    Outcome run(const std::string& requests) {
        root_.write("/requests.json", requests);
        // Tests run the host several times on one root, so the last run's journal and log are
        // removed first; otherwise its lines would count for this run. On the first run there is
        // nothing to remove, which is no error.
        std::filesystem::remove(root_.path() + "/var/db/veskkitflow/journal.jsonl");
        std::filesystem::remove(root_.path() + "/var/log/system.log");
        const std::string desc = root_.path() + "/Library/Extensions/Prefroute.json";
        const std::string file = root_.path() + "/requests.json";
        ProgramRun run = RunProgram(FLOWHOST_PROGRAM, {"flowhost", "run", desc, file});
        Outcome r;
        r.status = run.status;
        r.errorText = run.err;
        r.lines = run.outLines();
        // If the host wrote no journal, the stream does not open, the loop makes no pass and the
        // journal stays empty.
        std::ifstream j(root_.path() + "/var/db/veskkitflow/journal.jsonl");
        for (std::string l; std::getline(j, l);) {
            FKJsonDocument d;
            d.Parse(l.c_str());
            if (!d.IsObject() || !d.HasMember("call")) continue;
            std::string call = d["call"].GetString();
            // A type name wins over a parse; an entry with neither is left out.
            if (d.HasMember("typeName") && d["typeName"].IsString())
                r.journal.push_back(call + ":" + d["typeName"].GetString());
            else if (d.HasMember("parse") && d["parse"].IsString())
                r.journal.push_back(call + ":" + d["parse"].GetString());
        }
        r.log = LogFileReader(root_.path()).lines(kLog);
        return r;
    }

    // Builds one request object. For example, uso, P1 and findFlowForX give {"parse": {"case":
    // "uso", "identifier": "P1"}, "operation": "findFlowForX"}. The extra text is raw JSON members
    // without outer braces, and nothing is escaped.
    static std::string request(const std::string& kind, const std::string& id,
                               const std::string& operation, const std::string& extra = {}) {
        return R"({"parse": {"case": ")" + kind + R"(", "identifier": ")" + id +
               R"("}, "operation": ")" + operation + "\"" + (extra.empty() ? "" : ", " + extra) +
               "}";
    }

    FKTemporaryDeviceRoot root_{"prefroute"};
};

}  // namespace

// Puts the same parse through findFlowForX and makeFlowFor in one host run per case, so that the
// two answers can be compared.
TEST_F(PrefrouteHost, RoutesEachClassificationToItsFlow) {
    struct Case {
        const char* what;
        std::string fixtureExtra;
        int64_t classification;
        std::string flow;    // what findFlowForX gives ("" = .noFlow) and makeFlowFor's flow
        std::string reason;  // of makeFlowFor's NoOpFlow
        std::string errorLine;
    };
    // How the host's parse of kind uso with identifier P1 describes itself; it appears in error
    // lines and in most NoOpFlow reasons.
    const std::string parse = "Parse.uso(P1)";
    // Classifications 1, 2 and 5 come twice: once with a flow available and once with the fixture
    // withholding it, which leads to the NoOpFlow branch.
    const std::vector<Case> cases = {
        {"0: not this domain", "", 0, "", parse,
         "Given parse cannot be handled by this domain: " + parse + "."},
        {"1: playback control", "", 1, "PlaybackControlsFlow(P1)", "", ""},
        {"1 without a controls flow", R"("controlsFlow": false)", 1, "",
         "Unexpected execution step. Did not match any supported domain types.", ""},
        {"2: settings", "", 2, "SettingsFlow(P1)", "", ""},
        {"2 without a settings flow", R"("settingsFlow": false)", 2, "", parse,
         "FlowProvider failed to get settings flow for this parse: " + parse + "."},
        {"3: unexpected domain", "", 3, "", parse,
         "Given intent's domain name is unexpected: " + parse + "."},
        {"4: flag off", "", 4, "", "Vesk X flag not enabled for Settings",
         "Given parse cannot be handled because Vesk X flag is not enabled: " + parse + "."},
        {"5: simplified interface", "", 5, "LucidpaneFlow(P1)", "", ""},
        {"5 without a Lucidpane flow", R"("lucidpaneFlow": false)", 5, "", parse,
         "FlowProvider failed to get Lucidpane flow for this parse: " + parse + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For "1 without a controls flow" this gives {"classifications": {"P1": 1},
        // "controlsFlow": false}.
        fixture(R"({"classifications": {"P1": )" + std::to_string(c.classification) + "}" +
                (c.fixtureExtra.empty() ? "" : ", " + c.fixtureExtra) + "}");
        Outcome r =
            run("[" + request("uso", "P1", "findFlowForX") + ", " +
                request("uso", "P1", "makeFlowFor", R"("input": "yes", "execute": true)") + "]");
        // Fatal checks, because the code below reads both lines; a failure here also ends the
        // remaining cases.
        ASSERT_EQ(r.status, 0) << r.errorText;
        ASSERT_EQ(r.lines.size(), 2u);
        auto found = r.line(0);
        auto made = r.line(1);
        // The two operations differ for a failed choice: findFlowForX reports noFlow with a null
        // flow, while makeFlowFor still hands out the NoOpFlow.
        if (c.flow.empty()) {
            EXPECT_STREQ(found["result"].GetString(), "noFlow");
            EXPECT_TRUE(found["flow"].IsNull());
            EXPECT_TRUE(r.logged("Prefroute | FindFlowForX returning .noFlow"));
            EXPECT_EQ(made["flow"].GetString(), "NoOpFlow(reason: " + c.reason + ")");
            // The request's input "yes" is refused because NoOpFlow::on returns false, yet
            // executing the flow still completes and logs the reason as an error.
            EXPECT_FALSE(made["accepts"].GetBool());
            EXPECT_STREQ(made["execute"].GetString(), "complete");
            EXPECT_TRUE(r.logged("Unexpected method invocation due to previous error: " + c.reason,
                                 "Error"));
        } else {
            EXPECT_STREQ(found["result"].GetString(), "flow");
            EXPECT_EQ(found["flow"].GetString(), c.flow);
            EXPECT_TRUE(r.logged("Prefroute | FindFlowForX returning " + c.flow + "."));
            EXPECT_EQ(made["flow"].GetString(), c.flow);
        }
        EXPECT_TRUE(r.logged("Prefroute | FindFlowForX."));
        // Empty means that no error line is looked for, as with the missing controls flow, whose
        // message is logged at debug level.
        if (!c.errorLine.empty()) {
            EXPECT_TRUE(r.logged(c.errorLine, "Error")) << c.errorLine;
        }
        // rfind with position 0 gives 0 just when the entry starts with the prefix. The parses
        // here are of kind uso, so even classification 2 must submit no signal.
        for (const auto& j : r.journal) EXPECT_NE(j.rfind("submitAndForget", 0), 0u) << j;
    }
}

// Varies one condition at a time around the single case that sends: kind smq, classification 2 and
// candidate "0".
TEST_F(PrefrouteHost, PreWarmsTheSettingsExtensionOnlyForAFirstCandidateSmqParse) {
    struct Case {
        const char* what;
        std::string kind;
        int64_t classification;
        std::string environment;  // members of the request
        bool signal;
        std::string why;  // the log line when none is sent
    };
    const std::string notZero =
        "Prefroute NOT sending IntentSignal to pre-warm first party extension because "
        "resultCandidateId is not 0: 1";
    const std::string nil =
        "Prefroute NOT sending IntentSignal to pre-warm first party extension because "
        "resultCandidateId is nil";
    const std::string notSmq =
        "Prefroute NOT sending IntentSignal to pre-warm first party extension because it's not "
        "an PRS4 intent.";
    // The last case meets the kind and candidate conditions but has classification 5.
    // sendPreWarmSignal is not reached there, so no reason is logged and the expected text is
    // empty.
    const std::vector<Case> cases = {
        {"smq, candidate 0", "smq", 2, R"("environment": {"resultCandidateId": "0"})", true, ""},
        {"smq, candidate 1", "smq", 2, R"("environment": {"resultCandidateId": "1"})", false,
         notZero},
        {"smq, no candidate", "smq", 2, R"("environment": {"resultCandidateId": null})", false,
         nil},
        {"smq, no environment", "smq", 2, "", false, nil},
        {"uso, candidate 0", "uso", 2, R"("environment": {"resultCandidateId": "0"})", false,
         notSmq},
        {"smq, candidate 0, simplified interface", "smq", 5,
         R"("environment": {"resultCandidateId": "0"})", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture(R"({"classifications": {"P1": )" + std::to_string(c.classification) + "}}");
        // A single operation per run makes a single pass through chooseFlow, so the whole journal
        // can be compared.
        Outcome r = run("[" + request(c.kind, "P1", "findFlowForX", c.environment) + "]");
        ASSERT_EQ(r.status, 0) << r.errorText;
        const std::string flowCall = c.classification == 2 ? "settingsFlow:P1" : "lucidpaneFlow:P1";
        if (c.signal) {
            // The vectors are compared in order, which also proves that the signal is submitted
            // before the settings flow is requested.
            EXPECT_EQ(r.journal, (std::vector<std::string>{
                                     "submitAndForget:PUSetBinarySettingIntent", flowCall}));
            EXPECT_TRUE(r.logged("Got .smq intent."));
            EXPECT_TRUE(
                r.logged("Prefroute sending IntentSignal to pre-warm first party extension"));
        } else {
            // Exactly one entry: the flow is still requested, and no signal stands beside it.
            EXPECT_EQ(r.journal, std::vector<std::string>{flowCall});
            if (!c.why.empty()) {
                EXPECT_TRUE(r.logged(c.why)) << c.why;
            }
        }
    }
}

// Requests the host cannot use must give status 2 and an error text, without any output line.
TEST_F(PrefrouteHost, BadInputEndsWithAClearError) {
    // The first text is cut-off JSON; the other three are well-formed arrays that must be refused
    // as well.
    for (const std::string& requests :
         {std::string("[{"), std::string(R"([{"operation": "launch"}])"),
          std::string(R"([{"operation": "findFlowForX", "colour": 1}])"),
          std::string(R"([{"parse": {"case": "spoken"}, "operation": "makeFlowFor"}])")}) {
        SCOPED_TRACE(requests);
        Outcome r = run(requests);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.errorText.find("Error: "), std::string::npos) << r.errorText;
        EXPECT_TRUE(r.lines.empty());
    }
    // Replaces the descriptor with a class name that FKExtensionMakePrincipalObject does not know,
    // so it leaves its out pointer unset. The request below has the usual form, which leaves the
    // class as the cause of the failure.
    description("NoSuchPlugin");
    Outcome r = run("[" + request("smq", "P1", "makeFlowFor") + "]");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errorText.find("Error: "), std::string::npos) << r.errorText;
}
