// Ambiorex loaded by the real intents host (`intenthost run`) on a temporary device root with a
// sound-catalogue fixture; observed through the host's JSON lines, the sound framework's journal
// and the extension's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fundra/DeviceRootTesting.h"
#include "fundra/RapidJson.h"
#include "system/LogFileTesting.h"
#include "system/ProgramRunTesting.h"

namespace {

// Used both as the requests' _endpointId and as the key of the fixture's language table, which is
// why requests from it are expected to carry "en-GB".
constexpr const char* kEndpoint = "11111111-2222-3333-4444-555555555555";
constexpr const char* kLog = "com.korvane.ambiora.intents";

// One parsed JSON line that keeps its source text, so a failed check can print the whole line.
struct Json {
    explicit Json(const std::string& text) : text(text) { doc.Parse(text.c_str()); }
    std::string text;
    FKJsonDocument doc;
    // The member at a path of keys and indexes ("result.0.kind"); null when missing.
    const rapidjson::Value& at(const std::string& path) const {
        // Static, so the reference returned for a missing member stays valid after the call.
        static const rapidjson::Value null;
        const rapidjson::Value* v = &doc;
        std::istringstream in(path);
        std::string key;
        // Takes one step down per dot-separated key. For "result.0.kind" it enters the member
        // "result", then element 0 of that array, then the member "kind". A step that does not fit
        // the current value ends the walk with null.
        while (std::getline(in, key, '.')) {
            // A key starting with a digit counts as an index just when the current value is an
            // array; on an object, "0" would be looked up as a member name.
            if (v->IsArray() && !key.empty() && std::isdigit(static_cast<unsigned char>(key[0]))) {
                size_t n = std::stoul(key);
                // Checked first because RapidJSON asserts on an index out of range instead of
                // reporting it.
                if (n >= v->Size()) return null;
                v = &(*v)[rapidjson::SizeType(n)];
            } else if (v->IsObject() && v->HasMember(key.c_str())) {
                v = &(*v)[key.c_str()];
            } else {
                return null;
            }
        }
        return *v;
    }
    // Gives the string itself, "null" for a missing member or a JSON null, and "?" for other
    // types. Tests can therefore compare with "null" to say that a field is absent, but cannot
    // tell absent from null this way.
    std::string str(const std::string& path) const {
        const auto& v = at(path);
        return v.IsString() ? v.GetString() : v.IsNull() ? "null" : "?";
    }
};

// Everything one host process left behind: exit status, output lines, the sound framework's
// journal, log messages and error text. The status stays -1 until run() fills it in.
struct HostRun {
    int status = -1;
    std::vector<Json> lines;
    std::vector<Json> journal;
    std::vector<std::string> log;
    std::string errorText;
    // The pointers lead into this object's journal, so they hold as long as the HostRun lives and
    // its journal is not changed.
    std::vector<const Json*> calls(const std::string& name) const {
        std::vector<const Json*> out;
        for (const auto& j : journal)
            if (j.str("call") == name) out.push_back(&j);
        return out;
    }
    // Compares whole messages; a test that knows just the beginning of a message has to search log
    // itself.
    bool logged(const std::string& message) const {
        return std::find(log.begin(), log.end(), message) != log.end();
    }
};

// Each test gets its own device root with a valid extension description and the plain catalogue. A
// test then varies the catalogue with fixture(), the description with description() and the
// request with play(), and run() starts the host and gathers the traces.
class AmbiorexHost : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.write("/etc/log.conf", "private_data = 1\nstderr = 0\n");
        description(AMBIOREX_MODULE, "IntentHandler");
        fixture("");
    }

    // Overwrites the description file, so a test can point the host at another module or class;
    // the bad-input test passes ones that do not exist.
    void description(const std::string& module, const std::string& principal) {
        root_.write("/Library/Extensions/Ambiorex.json",
                    R"({"Identifier": "com.korvane.ambiora.Ambiorex", "Module": ")" + module +
                        R"(", "PrincipalClass": ")" + principal +
                        R"(", "Intents": ["PUPlayMediaIntent", "PUAddMediaIntent",
                                        "PUUpdateMediaAffinityIntent"], "CallTimeLimit": 5})");
    }

    // The catalogue plus extra members.
    void fixture(const std::string& extra) {
        // Rewrites the whole file, so members added for one case are gone in the next. The extra
        // text must be bare JSON members without a leading comma, such as "queryCompletion":
        // "late", because the comma is added here. A request without a name is expected to get
        // "rain", the random sound set here.
        root_.write(
            "/var/db/ambiora/fixture.json",
            R"({"sounds": [{"name": "oceanwaves", "title": "Ocean Waves", "identifier": "amb.ocean"},
                                   {"name": "rain", "title": "Rain", "identifier": "amb.rain"}],
                        "random": "rain", "languages": {")" +
                std::string(kEndpoint) + R"(": "en-GB"})" + (extra.empty() ? "" : ", " + extra) +
                "}");
    }

    // Runs the host once as a separate program on the given transactions. The files it reads must
    // be written before this call, which is why tests call fixture() and description() first.
    HostRun run(const std::string& transactions) {
        root_.write("/transactions.json", transactions);
        // The journal and log of the previous run are removed, so that counts such as "one query"
        // concern this run alone. Removing a file that does not exist is no error for
        // std::filesystem::remove.
        std::filesystem::remove(root_.path() + "/var/db/ambiora/journal.jsonl");
        std::filesystem::remove(root_.path() + "/var/log/system.log");
        const std::string desc = root_.path() + "/Library/Extensions/Ambiorex.json";
        const std::string file = root_.path() + "/transactions.json";
        ProgramRun run = RunProgram(INTENTHOST_PROGRAM, {"intenthost", "run", desc, file});
        HostRun r;
        r.status = run.status;
        r.errorText = run.err;
        for (const auto& l : run.outLines()) r.lines.emplace_back(l);
        // If the host made no journal, the stream fails to open, the loop ends at once and the
        // journal stays empty, which the tests of refused input rely on.
        std::ifstream j(root_.path() + "/var/db/ambiora/journal.jsonl");
        std::string line;
        while (std::getline(j, line))
            if (!line.empty()) r.journal.emplace_back(line);
        r.log = LogFileReader(root_.path()).messages(kLog);
        return r;
    }

    // One play-media transaction of the given steps with the intent's extra members.
    static std::string play(const std::string& members, const std::string& steps) {
        // The members go inside the intent object, and an empty string adds no comma. The steps
        // must be quoted JSON strings, as in "handle" with its quotes, since they are pasted into
        // the array unchanged.
        return R"([{"intent": {"class": "PUPlayMediaIntent", "identifier": "P1", "_idiom": 4,
                   "_endpointId": ")" +
               std::string(kEndpoint) + R"(", "_mediaRouteId": "route-1")" +
               (members.empty() ? "" : ", " + members) + R"(}, "steps": [)" + steps + "]}]";
    }

    // Shared by the cases within a test, so files written for one case remain until they are
    // overwritten or removed.
    FKTemporaryDeviceRoot root_{"ambiorex"};
};

}  // namespace

// Runs the media-item step alone and checks both ends: the name the sound client was asked for,
// and the item that came back. "Ocean Waves" has to reach the client as "oceanwaves" and return
// with the catalogue's own title.
TEST_F(AmbiorexHost, ResolvesTheAskedForSoundByItsFoldedName) {
    struct Case {
        const char* what;
        std::string fixtureExtra;
        std::string search;
        std::string askedName;  // "null": no name
        std::string kind, identifier, title;
    };
    // The last three cases exercise the callback's guards. A late call finds the status closed and
    // a missing call leaves nothing delivered, so both end as unsupported although the device has
    // "rain". With two calls the first answer is kept and the step succeeds.
    const std::vector<Case> cases = {
        {"capitals and a space", "",
         R"("mediaSearch": {"mediaName": "Ocean Waves", "mediaType": 18})", "oceanwaves", "success",
         "amb.ocean", "Ocean Waves"},
        {"no name: a random sound", "", R"("mediaSearch": {"mediaType": 18})", "null", "success",
         "amb.rain", "Rain"},
        {"no search at all", "", "", "null", "success", "amb.rain", "Rain"},
        {"a sound the device lacks", "", R"("mediaSearch": {"mediaName": "Thunder"})", "thunder",
         "unsupported", "", ""},
        {"completion after the query returned", R"("queryCompletion": "late")",
         R"("mediaSearch": {"mediaName": "Rain"})", "rain", "unsupported", "", ""},
        {"completion never called", R"("queryCompletion": "never")",
         R"("mediaSearch": {"mediaName": "Rain"})", "rain", "unsupported", "", ""},
        {"completion called twice: the first counts", R"("queryCompletion": "twice")",
         R"("mediaSearch": {"mediaName": "Rain"})", "rain", "success", "amb.rain", "Rain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture(c.fixtureExtra);
        HostRun r = run(play(c.search, R"("resolveMediaItems")"));
        // An ASSERT leaves the whole test, remaining cases included; it is needed here because the
        // lines below index into the output.
        ASSERT_EQ(r.status, 0) << r.errorText;
        ASSERT_EQ(r.lines.size(), 1u);
        const Json& l = r.lines[0];
        EXPECT_EQ(l.at("result").Size(), 1u) << l.text;
        EXPECT_EQ(l.str("result.0.kind"), c.kind) << l.text;
        if (c.kind == "success") {
            EXPECT_EQ(l.str("result.0.mediaItem.identifier"), c.identifier);
            EXPECT_EQ(l.str("result.0.mediaItem.title"), c.title);
            EXPECT_EQ(l.str("result.0.mediaItem.artist"), "null");
            EXPECT_EQ(l.str("result.0.mediaItem.artwork"), "null");
            // The type is compared just for searches that carried one, since the handler copies it
            // from the request and not from the catalogue.
            if (c.search.find("mediaType") != std::string::npos) {
                EXPECT_EQ(l.at("result.0.mediaItem.type").GetInt64(), 18);
            }
        }
        auto queries = r.calls("queryDeviceAssetStatus");
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0]->str("name"), c.askedName);
        EXPECT_EQ(queries[0]->str("veskLanguageCode"), "en-GB");
        // The message must appear exactly when no name was asked for, so a named request that logs
        // it fails as well.
        EXPECT_EQ(r.logged("Received empty intent, Playing random from ambiora"),
                  c.askedName == "null");
    }
}

// Runs each of the option steps by itself. Absent or plain options resolve to the ordinary
// setting, the others are refused.
TEST_F(AmbiorexHost, DeclinesRepeatShuffleLaterPlacesAndSpeeds) {
    struct Case {
        std::string members, step, kind, value;
    };
    // An empty value means that the result must carry none, as for the refused options. Note the
    // speed 1.0: asking for it is refused although it equals the value given when no speed is
    // asked for.
    const std::vector<Case> cases = {
        {"", "resolvePlaybackRepeatMode", "success", "1"},
        {R"("playbackRepeatMode": 1)", "resolvePlaybackRepeatMode", "success", "1"},
        {R"("playbackRepeatMode": 2)", "resolvePlaybackRepeatMode", "unsupported", ""},
        {R"("playbackRepeatMode": 3)", "resolvePlaybackRepeatMode", "unsupported", ""},
        {"", "resolvePlayShuffled", "success", "false"},
        {R"("playShuffled": false)", "resolvePlayShuffled", "success", "false"},
        {R"("playShuffled": true)", "resolvePlayShuffled", "unsupported", ""},
        {R"("playbackQueueLocation": 1)", "resolvePlaybackQueueLocation", "success", "1"},
        {R"("playbackQueueLocation": 2)", "resolvePlaybackQueueLocation", "unsupported", ""},
        {R"("playbackQueueLocation": 3)", "resolvePlaybackQueueLocation", "unsupported", ""},
        {"", "resolvePlaybackSpeed", "success", "1.0"},
        {R"("playbackSpeed": 1.0)", "resolvePlaybackSpeed", "unsupported", ""},
        {R"("playbackSpeed": 2.5)", "resolvePlaybackSpeed", "unsupported", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step + " " + c.members);
        HostRun r = run(play(c.members, "\"" + c.step + "\""));
        ASSERT_EQ(r.status, 0) << r.errorText;
        ASSERT_EQ(r.lines.size(), 1u);
        const Json& l = r.lines[0];
        EXPECT_EQ(l.str("result.kind"), c.kind) << l.text;
        const auto& v = l.at("result.value");
        // The expected text also picks the JSON type to check: "false" wants a boolean, "1.0" a
        // double and "1" an integer.
        if (c.value.empty()) {
            EXPECT_TRUE(v.IsNull()) << l.text;
        } else if (c.value == "false") {
            ASSERT_TRUE(v.IsBool()) << l.text;
            EXPECT_FALSE(v.GetBool());
        } else if (c.value == "1.0") {
            // RapidJSON parses 1 as an integer and 1.0 as a double, so this fails if the host
            // prints the speed without a fraction.
            ASSERT_TRUE(v.IsDouble()) << l.text;
            EXPECT_EQ(v.GetDouble(), 1.0);
        } else {
            ASSERT_TRUE(v.IsInt64()) << l.text;
            EXPECT_EQ(v.GetInt64(), 1);
        }
    }
}

// Sends one playback request per case and follows it to three places: the answer code, the context
// in the journal and the analytics call.
TEST_F(AmbiorexHost, PlaysWithTheRequestsContextAndReportsTheOneFailureItKnows) {
    struct Case {
        const char* what;
        std::string fixtureExtra;
        bool withEndpoint;
        int64_t code;
        bool errorLogged;
    };
    // Code 3 has to come from the sound framework's own domain to give 11 and an error line. Case
    // four has the same number under "Other" and case three another number in the right domain, so
    // dropping either half of the handler's condition makes one of them fail.
    const std::vector<Case> cases = {
        {"no error", "", true, 4, false},
        {"code 3 of the sound framework", R"("playbackError": {"code": 3})", true, 11, true},
        {"another code of the sound framework", R"("playbackError": {"code": 4})", true, 4, false},
        {"code 3 of another domain", R"("playbackError": {"domain": "Other", "code": 3})", true, 4,
         false},
        {"no endpoint", "", false, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture(c.fixtureExtra);
        // Two routes are listed and both must arrive, in order, while of the two media items just
        // the first one's identifier may be used.
        std::string members = R"("wavloRouteIds": ["w1", "w2"],
            "privatePlayMediaIntentData": {"speakerSharedUserId": "shared-7"},
            "mediaItems": [{"identifier": "amb.ocean", "title": "Ocean Waves"}, {"identifier": "x"}])";
        std::string tx = play(members, R"("handle")");
        // The member stays in the request with an empty string as its value. The context is
        // therefore expected to hold "" and not "null", the language falls to "en-US" and the
        // analytics flag is false.
        if (!c.withEndpoint) tx.replace(tx.find(kEndpoint), std::string(kEndpoint).size(), "");
        HostRun r = run(tx);
        ASSERT_EQ(r.status, 0) << r.errorText;
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0].at("result.code").GetInt64(), c.code) << r.lines[0].text;
        auto sends = r.calls("sendPlaybackQueueWithPlaybackContext");
        ASSERT_EQ(sends.size(), 1u);
        const Json& s = *sends[0];
        EXPECT_EQ(s.str("context.wavloRouteIdentifiers.0"), "w1");
        EXPECT_EQ(s.str("context.wavloRouteIdentifiers.1"), "w2");
        EXPECT_EQ(s.str("context.intentIdentifier"), "P1");
        EXPECT_EQ(s.str("context.sharedUserIdentifier"), "shared-7");
        EXPECT_EQ(s.str("context.endpointIdentifier"), c.withEndpoint ? kEndpoint : "");
        EXPECT_EQ(s.str("context.mediaRouteIdentifier"), "route-1");
        EXPECT_EQ(s.str("context.veskLanguageCode"), c.withEndpoint ? "en-GB" : "en-US");
        EXPECT_EQ(s.str("context.playMediaItemIdentifier"), "amb.ocean");
        auto analytics = r.calls("sendPlayIntent");
        ASSERT_EQ(analytics.size(), 1u);
        EXPECT_EQ(analytics[0]->at("value").GetBool(), c.withEndpoint);
        bool errorLine = false;
        // Compares the beginning of each message, because the text of the error follows it.
        for (const auto& m : r.log)
            errorLine |= m.rfind("Error sending playbackQueue command ", 0) == 0;
        EXPECT_EQ(errorLine, c.errorLogged);
    }
}

// Covers the two kinds of request that play nothing: adding media is refused, and an affinity
// update is passed on and answered.
TEST_F(AmbiorexHost, DeclinesAddMediaAndAnswersAffinityUpdates) {
    HostRun add = run(R"([{"intent": {"class": "PUAddMediaIntent", "identifier": "A1"}}])");
    ASSERT_EQ(add.status, 0) << add.errorText;
    // The transaction names no steps, and the host then reports two lines, the destination step
    // followed by the handling.
    ASSERT_EQ(add.lines.size(), 2u);
    EXPECT_EQ(add.lines[0].str("step"), "resolveMediaDestination");
    EXPECT_EQ(add.lines[0].str("result.kind"), "unsupported");
    EXPECT_EQ(add.lines[1].at("result.code").GetInt64(), 5);
    EXPECT_TRUE(add.logged(
        "-[IntentHandler resolveMediaDestinationForAddMedia:withCompletion:] : Unsupported task"));
    EXPECT_TRUE(add.logged("-[IntentHandler handleAddMedia:completion:] : Unsupported task"));
    // An empty journal shows that the refusal never reached the sound framework.
    EXPECT_TRUE(add.journal.empty());

    // Type 1 must arrive as a like, 2 and 0 as false, and all three get the same answer 3.
    for (int64_t affinity : {1, 2, 0}) {
        SCOPED_TRACE(affinity);
        HostRun r = run(
            R"([{"intent": {"class": "PUUpdateMediaAffinityIntent", "identifier": "U1",
            "_endpointId": ")" +
            std::string(kEndpoint) + R"(", "_mediaRouteId": "route-2", "affinityType": )" +
            std::to_string(affinity) + R"(, "mediaSearch": {"mediaIdentifier": "amb.rain"}}}])");
        ASSERT_EQ(r.status, 0) << r.errorText;
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0].at("result.code").GetInt64(), 3);
        auto updates = r.calls("updateMediaAffinity");
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0]->str("identifier"), "amb.rain");
        EXPECT_EQ(updates[0]->at("context.likeAffinity").GetBool(), affinity == 1);
        EXPECT_EQ(updates[0]->str("context.intentIdentifier"), "U1");
        EXPECT_EQ(updates[0]->str("context.mediaRouteIdentifier"), "route-2");
        EXPECT_EQ(updates[0]->str("context.veskLanguageCode"), "en-GB");
        EXPECT_TRUE(r.calls("sendPlaybackQueueWithPlaybackContext").empty());
    }
}

// Puts two requests through one host run, the second without endpoint or route, to show that
// nothing of the first one leaks into it.
TEST_F(AmbiorexHost, TakesEachRequestsIdentifiersAndLogsWhereItCameFrom) {
    HostRun r = run(R"([{"intent": {"class": "PUUpdateMediaAffinityIntent", "identifier": "U1",
                     "_idiom": 4, "_endpointId": ")" +
                    std::string(kEndpoint) + R"(", "_mediaRouteId": "route-1", "affinityType": 1}},
                    {"intent": {"class": "PUUpdateMediaAffinityIntent", "identifier": "U2",
                     "_idiom": 6, "affinityType": 1}}])");
    ASSERT_EQ(r.status, 0) << r.errorText;
    auto updates = r.calls("updateMediaAffinity");
    ASSERT_EQ(updates.size(), 2u);
    // The second request's context must hold null here, which requires handlerForIntent to replace
    // the stored identifiers as a set.
    EXPECT_EQ(updates[1]->str("context.endpointIdentifier"), "null") << "kept from the first";
    EXPECT_EQ(updates[1]->str("context.mediaRouteIdentifier"), "null");
    // Equal numbers mean that one handler object served both requests; without that, the checks
    // above would not prove that old values are cleared.
    EXPECT_EQ(r.lines[0].at("handlerObject").GetInt(), r.lines[1].at("handlerObject").GetInt());
    EXPECT_TRUE(r.logged(std::string("Request originated on deviceType: 4 deviceID: ") + kEndpoint +
                         " with mediaRouteId route-1 and languageCode: en-GB"));
    // Absent strings are logged as "(null)", and a request without an endpoint still gets a
    // language, "en-US".
    EXPECT_TRUE(
        r.logged("Request originated on deviceType: 6 deviceID: (null) with mediaRouteId "
                 "(null) and languageCode: en-US"));
}

// Each kind of bad input must end the host with status 2 and an "Error: " text. The first three
// break the transactions, the last two the extension's description.
TEST_F(AmbiorexHost, BadInputEndsWithAClearError) {
    struct Case {
        const char* what;
        std::string transactions;
    };
    for (const Case& c :
         {Case{"malformed JSON", "[{"},
          Case{"a wrongly typed member",
               R"([{"intent": {"class": "PUPlayMediaIntent", "playbackSpeed": "fast"}}])"},
          Case{"an unknown member",
               R"([{"intent": {"class": "PUPlayMediaIntent", "volume": 3}}])"}}) {
        SCOPED_TRACE(c.what);
        HostRun r = run(c.transactions);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.errorText.find("Error: "), std::string::npos) << r.errorText;
        // The sound framework must not have been called for a request that was refused.
        EXPECT_TRUE(r.journal.empty());
    }
    // From here on the transactions are valid, so the failure has to come from the description:
    // first a class the module lacks, then a module file that does not exist.
    description(AMBIOREX_MODULE, "NoSuchClass");
    HostRun r = run(play("", R"("handle")"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errorText.find("Error: "), std::string::npos) << r.errorText;
    // The class name is valid again, so that the missing module is the one thing wrong in this
    // run.
    description(root_.path() + "/missing.so", "IntentHandler");
    r = run(play("", R"("handle")"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errorText.find("Error: "), std::string::npos) << r.errorText;
}
