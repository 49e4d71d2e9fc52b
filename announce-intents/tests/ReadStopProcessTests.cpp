// The read, stop and play-sound handlers and the dispatcher, run by the real intents host.
#include <gtest/gtest.h>

#include "IntentHostRun.h"
#include "fundra/FKUserDefaults.h"

using namespace heraldix_test;

namespace {

// Builds transactions as JSON text, runs them through the real host and checks the result lines
// against the framework's journal and the extension's log. The small helpers nest: endpointOf
// gives a member fragment, read, stop and sound wrap it with intent(), and array() joins the
// transactions. In the results confirm answers code 1, while a handled intent answers 3 for
// success and 4 for failure. Transactions within one run share the host process, so a stop can
// answer the records that an earlier confirm offered. The announcement fixture must be written
// before the run that needs it.
std::string endpointOf(const char* endpoint) {
    return endpoint ? R"("_metadata": {"endpointId": ")" + std::string(endpoint) + R"("}, )" : "";
}

std::string intent(const char* cls, const std::string& identifier, const std::string& members,
                   const std::string& steps = {}, bool complete = true) {
    // Callers may leave a trailing comma and space, as endpointOf does, so that fragments can be
    // chained or used alone. They are trimmed here, and a text that ends up empty adds no comma
    // after the identifier.
    std::string m = members;
    while (!m.empty() && (m.back() == ' ' || m.back() == ',')) m.pop_back();
    std::string t = R"({"intent": {"class": ")" + std::string(cls) + R"(", "identifier": ")" +
                    identifier + "\"" + (m.empty() ? "" : ", " + m) + "}";
    // Without steps the host picks its own: a read is confirmed and then handled, a stop is
    // handled once.
    if (!steps.empty()) t += R"(, "steps": )" + steps;
    // Keeps the transaction open, so a following one with the same identifier meets the handler
    // already kept for it.
    if (!complete) t += R"(, "complete": false)";
    return t + "}";
}

std::string read(const std::string& id, const std::string& members, const std::string& steps = {},
                 bool complete = true) {
    return intent("PUReadAnnouncementIntent", id, members, steps, complete);
}
std::string stop(const std::string& id, const std::string& members, const std::string& steps = {}) {
    return intent("PUStopAnnouncementIntent", id, members, steps);
}
std::string sound(const std::string& id, const std::string& members) {
    return intent("PUPlayAnnouncementSoundIntent", id, members);
}

std::string array(const std::vector<std::string>& items) {
    std::string out = "[";
    // The separator goes before every item but the first, since JSON allows no trailing comma.
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "") + items[i];
    return out + "]";
}

std::vector<std::string> identifiers(const rapidjson::Value& records) {
    std::vector<std::string> out;
    if (records.IsArray())
        for (const auto& r : records.GetArray()) out.push_back(stringOr(r, "identifier", "<none>"));
    return out;
}

std::vector<std::string> texts(const rapidjson::Value& list) {
    std::vector<std::string> out;
    // Stricter than identifiers(): a value that is no array, or an element that is no string,
    // throws and fails the test.
    for (const auto& v : list.GetArray()) out.push_back(v.GetString());
    return out;
}

int64_t code(const Line& line) {
    // Throws when the line carries no result, for instance when the call ended in an error, so a
    // missing answer cannot pass for a code.
    return line["result"]["code"].GetInt64();
}

// Five received announcements, two of them unheard.
const char* kFive = R"({"announcements": [
    {"announcementID": "A1", "homeName": "Home", "audioFileDuration": 1.5},
    {"announcementID": "A2", "homeName": "Home", "unplayed": true},
    {"announcementID": "A3"},
    {"announcementID": "A4", "homeName": "Home", "unplayed": true, "audioFileDuration": 3},
    {"announcementID": "A5", "homeName": "Home"}]})";
// No entry is marked unplayed, so confirm falls back to offering all three. The text must end in
// its closing brace, because the stop test cuts off the last character to append a "calls" member.
const char* kThreeHeard = R"({"announcements": [
    {"announcementID": "A1", "homeName": "Home"}, {"announcementID": "A2", "homeName": "Home"},
    {"announcementID": "A3", "homeName": "Home"}]})";

class ReadStopProcess : public ::testing::Test {
  protected:
    void playbackReturnsImmediately(bool value) {
        // The host is a separate process and takes this setting from the stored defaults, so it
        // has to be set before run().
        auto suite = FKUserDefaults::initWithSuiteName("com.korvane.Heralda");
        // A failed assertion leaves this helper alone; the calling test goes on.
        ASSERT_TRUE(suite);
        suite->setBool(value, "HRDefaultPlaybackStatusReturnsImmediately");
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's root. Within
    // a test, fixtures and defaults carry over from run to run.
    HostRoot root_;
};

}  // namespace

TEST_F(ReadStopProcess, ConfirmOffersUnheardElseAllAndHandlePlaysThem) {
    root_.heraldaFixture(kFive);
    const std::string e = endpointOf(kEndpoint);
    // The two reads differ in one point: R1 names A4 as its start announcement and R2 names none.
    RunResult r = root_.run(array({
        read("R1", e + R"("_idiom": 1, "startAnnouncementIdentifier": "A4")"),
        read("R2", e + R"("_idiom": 1)"),
    }));
    ASSERT_EQ(r.status, 0) << r.errorText;
    EXPECT_EQ(code(r.line(0, 0)), 1);
    // A2 and A4 are the entries of kFive marked unplayed; the three heard ones are left out as
    // long as an unheard one exists.
    EXPECT_EQ(identifiers(r.line(0, 0)["result"]["records"]),
              (std::vector<std::string>{"A2", "A4"}));
    EXPECT_EQ(r.line(0, 1)["result"]["records"].Size(), 2u) << "handle answers the history";
    EXPECT_EQ(code(r.line(0, 1)), 3);
    auto plays = r.calls("sendPlaybackCommand");
    ASSERT_GE(plays.size(), 2u);
    // 0xA0 is 0x80 plus 0x20. The car run on the same fixture further down sends 0x80 without the
    // 0x20.
    EXPECT_EQ((*plays[0])["options"].GetInt64(), 0xA0);
    // Two announcements are offered, but with idiom 1 the command carries just the start
    // identifier.
    EXPECT_EQ(texts((*plays[0])["identifiers"]), (std::vector<std::string>{"A4"}));
    EXPECT_STREQ((*plays[0])["endpoint"].GetString(), kEndpoint);
    EXPECT_TRUE(r.logged("Unheard Announcements (2)"));
    EXPECT_TRUE(r.logged("Confirmed Read Announcement Intent with announcement count: 2"));
    EXPECT_TRUE(r.logged("Requesting playback for announcements (2)"));
    EXPECT_TRUE(r.logged("Playback Completed"));
    // Without a start announcement the command names none.
    const Line* second = nullptr;
    // Each match overwrites the last, so the loop ends on the final play command, which is R2's.
    for (const Line* p : plays)
        if (p->str("command") == "play") second = p;
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["identifiers"].Size(), 0u);
    // The waiting handle's transaction end stops what still plays, on the asking endpoint.
    EXPECT_TRUE(r.logged("Requesting heraldad to stop playing announcements."));
    // The last journal entry is a stop, sent when R2's transaction ended, after its play command.
    EXPECT_EQ(plays.back()->str("command"), "stop");
    EXPECT_STREQ((*plays.back())["endpoint"].GetString(), kEndpoint);

    // No unheard announcement: all three, options 0xC0; the car idiom plays them all in order.
    root_.heraldaFixture(kThreeHeard);
    // A2 is named as the start, yet with idiom 5 the command lists A1 to A3 in full, unlike the
    // idiom 1 case above.
    r = root_.run(array({read("R1", e + R"("_idiom": 5, "startAnnouncementIdentifier": "A2")")}));
    ASSERT_EQ(r.status, 0) << r.errorText;
    EXPECT_EQ(identifiers(r.line(0, 0)["result"]["records"]),
              (std::vector<std::string>{"A1", "A2", "A3"}));
    EXPECT_TRUE(r.logged("All Announcements (3)"));
    EXPECT_TRUE(r.logged("Requesting playback (Autolume) for announcements (3)"));
    // Refers into r's journal, so it must not be read after r is assigned by the next run.
    const Line& play = *r.calls("sendPlaybackCommand").front();
    EXPECT_EQ(play["options"].GetInt64(), 0xC0);
    EXPECT_EQ(texts(play["identifiers"]), (std::vector<std::string>{"A1", "A2", "A3"}));
    // Unheard announcements in the car: options stay 0x80.
    root_.heraldaFixture(kFive);
    r = root_.run(array({read("R1", e + R"("_idiom": 5)")}));
    ASSERT_EQ(r.status, 0) << r.errorText;
    const Line& car = *r.calls("sendPlaybackCommand").front();
    EXPECT_EQ(car["options"].GetInt64(), 0x80);
    EXPECT_EQ(texts(car["identifiers"]), (std::vector<std::string>{"A2", "A4"}));
    // The records carry the originator home, identifier and duration.
    r = root_.run(array({read("R1", e + R"("_idiom": 1)", R"(["confirm"])")}));
    // Record 0 is A2, which has no duration in the fixture and so answers null, and record 1 is A4
    // with 3 seconds.
    const auto& records = r.line(0)["result"]["records"];
    EXPECT_STREQ(records[1]["originator"]["home"].GetString(), "Home");
    EXPECT_EQ(records[1]["duration"].GetDouble(), 3);
    EXPECT_TRUE(records[0]["duration"].IsNull());
}

TEST_F(ReadStopProcess, NoAnnouncementsEmptiesTheHistoryAndPlaysNothing) {
    root_.heraldaFixture(kFive);
    const std::string e = endpointOf(kEndpoint);
    root_.write("/transactions.json", "");
    // Shows first that a confirm fills the history: the stop on the same endpoint, at index 1,
    // answers the two unheard announcements.
    RunResult r = root_.run(array({
        read("R1", e + R"("_idiom": 1)", R"(["confirm"])"),
        stop("T1", e),
    }));
    ASSERT_EQ(r.line(1)["result"]["records"].Size(), 2u);

    // An empty fixture object holds no announcements, so this run has nothing to offer.
    root_.heraldaFixture("{}");
    r = root_.run(array({read("R1", e + R"("_idiom": 1)")}));
    ASSERT_EQ(r.status, 0) << r.errorText;
    EXPECT_EQ(code(r.line(0, 0)), 1);
    EXPECT_EQ(r.line(0, 0)["result"]["records"].Size(), 0u);
    // Having nothing to play still counts as success, with an empty record list.
    EXPECT_EQ(code(r.line(0, 1)), 3);
    EXPECT_EQ(r.line(0, 1)["result"]["records"].Size(), 0u);
    EXPECT_TRUE(r.logged("No announcements to play back. (0)"));
    // Other commands may appear, such as the stop at the end of a transaction; a play command may
    // not.
    for (const Line* p : r.calls("sendPlaybackCommand")) EXPECT_NE(p->str("command"), "play");
}

TEST_F(ReadStopProcess, PlaybackOutcomes) {
    const std::string e = endpointOf(kEndpoint);
    struct Case {
        const char* what;
        // Value of the default that makes handle answer without waiting for playback to end.
        bool immediately;
        int error;  // of the play command, 0 for none
        int64_t code;
        const char* logLine;
    };
    // When handle waits, the error decides the code: 1027 gives 3 and 1026 gives 4. When it
    // returns early, the same 1026 comes too late to matter and the answer is 3.
    const Case cases[] = {
        {"waiting, 1027 counts as success", false, 1027, 3,
         "Playback Error: The announcement services failed (1027)"},
        {"waiting, another error", false, 1026, 4,
         "Playback Error: The announcement services failed (1026)"},
        {"early return, even when playback fails", true, 1026, 3,
         "Not waiting for playback to complete. Returning success early."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written in every round, because the value stored by the round before stays in the root.
        playbackReturnsImmediately(c.immediately);
        // The error is tied to the play command alone, so a later stop is unaffected. The delay of
        // 0.2 leaves time between sending the command and its failure, which separates waiting
        // from returning early.
        root_.heraldaFixture(
            std::string(R"({"announcements": [{"announcementID": "A1", "unplayed": true}],
            "calls": {"sendPlaybackCommand.play": {"error": )") +
            std::to_string(c.error) + R"(, "delay": 0.2}}})");
        RunResult r = root_.run(array({read("R1", e + R"("_idiom": 1)")}));
        ASSERT_EQ(r.status, 0) << r.errorText;
        EXPECT_EQ(code(r.line(0, 1)), c.code);
        // The records are answered whatever the outcome, even with code 4.
        EXPECT_EQ(identifiers(r.line(0, 1)["result"]["records"]), (std::vector<std::string>{"A1"}));
        EXPECT_TRUE(r.logged(c.logLine)) << c.logLine;
        // The transaction end stops playback only when the handle waited for it.
        size_t stops = 0;
        for (const Line* p : r.calls("sendPlaybackCommand")) stops += p->str("command") == "stop";
        EXPECT_EQ(stops, c.immediately ? 0u : 1u);
    }
}

TEST_F(ReadStopProcess, ClientsAreMadeAgainAfterInterruptionAndMissingSessionsFail) {
    const std::string e = endpointOf(kEndpoint);
    // The interruption follows the first unplayedAnnouncements call, so it falls between the two
    // confirms of the next run.
    root_.heraldaFixture(R"({"announcements": [{"announcementID": "A1", "unplayed": true}],
        "events": [{"after": "unplayedAnnouncements", "count": 1, "event": "interrupted"}]})");
    RunResult r = root_.run(array({read("R1", e + R"("_idiom": 1)", R"(["confirm", "confirm"])")}));
    ASSERT_EQ(r.status, 0) << r.errorText;
    // Both confirms belong to one transaction and so to one handler; the second client shows that
    // the interrupted one was not used again.
    EXPECT_EQ(r.calls("HRAnnounce.init").size(), 2u);
    EXPECT_EQ(r.loggedCount(std::string("EndpointID = ") + kEndpoint), 2u);

    // No local playback session can be made: nothing plays, and the answer says so.
    root_.heraldaFixture(R"({"announcements": [{"announcementID": "A1", "unplayed": true}],
        "calls": {"HRLocalPlaybackSession.init": {"noClient": true}}})");
    // The announcement client still works here, so confirm offers A1; handle and the later stop
    // then fail for lack of a session but still answer that record.
    r = root_.run(array({read("R1", e + R"("_idiom": 1)"), stop("T1", e)}));
    EXPECT_EQ(r.status, 0) << r.errorText;
    EXPECT_EQ(code(r.line(0, 1)), 4);
    EXPECT_EQ(r.line(0, 1)["result"]["records"].Size(), 1u);
    EXPECT_EQ(code(r.line(1)), 4);
    EXPECT_EQ(r.line(1)["result"]["records"].Size(), 1u);
    EXPECT_TRUE(r.calls("sendPlaybackCommand").empty());

    // No announcement client: confirm offers nothing.
    root_.heraldaFixture(R"({"announcements": [{"announcementID": "A1", "unplayed": true}],
        "calls": {"HRAnnounce.init": {"noClient": true}}})");
    r = root_.run(array({read("R1", e + R"("_idiom": 1)", R"(["confirm"])")}));
    // The code stays 1 although the fixture holds an unheard announcement; the empty list is the
    // sole sign that there was no client.
    EXPECT_EQ(code(r.line(0)), 1);
    EXPECT_EQ(r.line(0)["result"]["records"].Size(), 0u);
}

TEST_F(ReadStopProcess, StopAnswersTheHistoryOfItsOwnEndpoint) {
    root_.heraldaFixture(kThreeHeard);
    const std::string e = endpointOf(kEndpoint);
    const std::string other = endpointOf(kOtherEndpoint);
    // Result indexes follow this order: T0 is 0, R1 is 1, T1 is 2, T2 is 3 and T3 is 4. Moving an
    // entry shifts every index below.
    RunResult r = root_.run(array({
        stop("T0", e),                                       // before any confirm
        read("R1", e + R"("_idiom": 1)", R"(["confirm"])"),  // offers three
        stop("T1", other),                                   // another speaker
        stop("T2", e, R"(["handle", "handle"])"),            // the same speaker, twice
        stop("T3", ""),                                      // no endpoint
    }));
    ASSERT_EQ(r.status, 0) << r.errorText;
    EXPECT_EQ(code(r.line(0)), 3);
    EXPECT_EQ(r.line(0)["result"]["records"].Size(), 0u);
    EXPECT_EQ(r.line(2)["result"]["records"].Size(), 0u) << "another endpoint's records leaked";
    EXPECT_EQ(identifiers(r.line(3, 0)["result"]["records"]),
              (std::vector<std::string>{"A1", "A2", "A3"}));
    // Asking twice is no error: the second stop of T2 succeeds as well.
    EXPECT_EQ(code(r.line(3, 1)), 3);
    EXPECT_TRUE(r.logged("Records in Stop Response: 3"));
    EXPECT_TRUE(r.logged("Stop Announcement completed successfully"));
    // T2's two stops go through one session; T3's session has no endpoint. (R1's transaction end
    // stops playback through a session of its own.)
    auto sessions = r.calls("HRLocalPlaybackSession.init");
    // One session each for T0, the end of R1, T1, T2 and T3 makes five, so index 4 is the session
    // of T3.
    ASSERT_EQ(sessions.size(), 5u);
    EXPECT_TRUE((*sessions[4])["endpoint"].IsNull());
    EXPECT_TRUE(r.logged("EndpointID = nil"));
    size_t stops = 0;
    for (const Line* p : r.calls("sendPlaybackCommand")) stops += p->str("command") == "stop";
    // T0, T1 and T3 send one stop each, T2 sends two and the end of R1 sends one, which makes six.
    EXPECT_EQ(stops, 6u);

    // A failing stop is a failure, and still answers the records.
    root_.heraldaFixture(std::string(kThreeHeard).substr(0, std::string(kThreeHeard).size() - 1) +
                         R"(, "calls": {"sendPlaybackCommand.stop": {"error": 1040}}})");
    // Index 1 is the stop. The confirm before it filled the history with three records, and the
    // failure with 1040 does not remove them.
    r = root_.run(array({read("R1", e + R"("_idiom": 1)", R"(["confirm"])"), stop("T1", e)}));
    EXPECT_EQ(code(r.line(1)), 4);
    EXPECT_EQ(r.line(1)["result"]["records"].Size(), 3u);
    EXPECT_TRUE(
        r.logged("Stop Announcement failed with error: The announcement services failed (1040)"));
}

TEST_F(ReadStopProcess, PlayAnnouncementSound) {
    const std::string e = endpointOf(kEndpoint);
    // Sound type 1 is the one that plays. The session values 0 and 4294967295 are the ends of the
    // unsigned 32-bit range, and both must reach the tone player unchanged.
    RunResult r = root_.run(array({
        sound("P1", e + R"("soundType": 1, "audioSessionID": 0)"),
        sound("P2", R"("soundType": 1, "audioSessionID": 4294967295)"),
        sound("P3", R"("soundType": 0)"),
        sound("P4", R"("soundType": 2)"),
    }));
    ASSERT_EQ(r.status, 0) << r.errorText;
    EXPECT_EQ(code(r.line(0)), 3);
    EXPECT_EQ(code(r.line(1)), 3);
    EXPECT_EQ(code(r.line(2)), 4);
    EXPECT_EQ(code(r.line(3)), 4);
    auto tones = r.calls("playTone");
    // P1 and P2 alone lead to a tone; P3 and P4 have unsupported types and answer 4 without one.
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ((*tones[0])["audioSessionID"].GetInt64(), 0);
    // Sound type 1 is sent as tone 0, so the two numberings are not the same.
    EXPECT_EQ((*tones[0])["tone"].GetInt64(), 0);
    EXPECT_STREQ((*tones[0])["endpoint"].GetString(), kEndpoint);
    EXPECT_EQ((*tones[1])["audioSessionID"].GetInt64(), 4294967295);
    EXPECT_EQ(r.calls("HRTonePlayerService.init").size(), 2u) << "no tone player for types 0 and 2";
    EXPECT_TRUE(r.logged("Unsupported Sound Type: 2"));
    EXPECT_TRUE(r.logged("Vesk Audio Session ID: 4294967295"));

    // The sound type is valid in this run, so code 4 comes from the tone's own error 1041.
    root_.heraldaFixture(R"({"calls": {"playTone": {"error": 1041}}})");
    r = root_.run(array({sound("P1", R"("soundType": 1)")}));
    EXPECT_EQ(code(r.line(0)), 4) << "a failed tone is a failure";
    EXPECT_TRUE(
        r.logged("Failed to Play Announcement Sound: The announcement services failed (1041)"));
}

TEST_F(ReadStopProcess, DispatcherKeepsOneHandlerPerTransaction) {
    // The order matters: the first entry stays open so that the second finds its handler, and the
    // second is completed so that the third does not.
    RunResult r = root_.run(array({
        // One identifier: a send, then a read; the read reaches the send handler.
        intent("PUSendAnnouncementIntent", "X", R"("_idiom": 1)", R"(["resolveAnnouncement"])",
               false),
        read("X", R"("_idiom": 1)", R"(["confirm"])"),
        // Once the transaction ended, the identifier gets a new handler.
        read("X", R"("_idiom": 1)", R"(["confirm"])"),
        // Unsupported intents: the dispatcher itself, kept under the first identifier only.
        intent("PUIntent", "A", R"("_idiom": 1)", {}, false),
        intent("PUIntent", "B", R"("_idiom": 0)", {}, false),
    }));
    EXPECT_EQ(r.status, 1)
        << "the read step reached a send handler; unsupported intents unanswered";
    EXPECT_EQ(r.line(0).str("handler"), "SendAnnouncementIntentHandler");
    EXPECT_EQ(r.line(1).str("handler"), "SendAnnouncementIntentHandler");
    // Equal handlerObject numbers mean the same object served both calls, not just two handlers of
    // one class.
    EXPECT_EQ(r.line(1)["handlerObject"].GetInt64(), r.line(0)["handlerObject"].GetInt64());
    EXPECT_TRUE(r.line(1).has("error"));
    // The same identifier X now gets the handler that fits a read, since the earlier transaction
    // has ended.
    EXPECT_EQ(r.line(2).str("handler"), "ReadAnnouncementIntentHandler");
    EXPECT_EQ(r.line(3).str("handler"), "IntentHandler");
    EXPECT_EQ(r.line(4).str("handler"), "IntentHandler");
    EXPECT_TRUE(r.logged("Found recent intent handler for identifier: X"));
    EXPECT_TRUE(r.logged("Updated recent intent handler for identifier: A"));
    // B is served by the dispatcher too, but no second entry is made for it because the dispatcher
    // is already kept under A.
    EXPECT_FALSE(r.logged("Added new intent handler to recents for identifier: B"));
    // B is the one intent in this run with idiom 0, so the message stems from it.
    EXPECT_TRUE(r.logged("idiom is unknown"));

    // Intents without identifier: a new handler for every call, kept nowhere.
    r = root_.run(R"([{"intent": {"class": "PUReadAnnouncementIntent", "_idiom": 1}}])");
    ASSERT_EQ(r.status, 0) << r.errorText;
    // Confirm and handle of one transaction reach different objects here, so without an identifier
    // nothing held in a handler carries over between the steps.
    EXPECT_NE(r.line(0, 0)["handlerObject"].GetInt64(), r.line(0, 1)["handlerObject"].GetInt64());
    // One creation for confirm and one for handle.
    EXPECT_EQ(r.loggedCount("Created new intent handler for identifier: nil"), 2u);
    EXPECT_FALSE(r.logged("Added new intent handler to recents for identifier: nil"));
}
