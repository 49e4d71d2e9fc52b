// The send handler run by the real intents host: announcement resolution, recipient resolution
// and sending, observed through the host's lines, the framework's journal and the log.
#include <gtest/gtest.h>

#include "IntentHostRun.h"

using namespace heraldix_test;

namespace {

// A send intent with the given members (JSON text without the braces).
std::string send(const std::string& members, const std::string& steps = {}) {
    // The literal ends in a comma, so `members` must hold at least one member. The steps go beside
    // the intent, not inside it: members `"identifier": "B"` with steps `["handle"]` give
    // `{"intent": {"class": ..., "identifier": "B"}, "steps": ["handle"]}`.
    std::string t = R"({"intent": {"class": "PUSendAnnouncementIntent", )" + members + "}";
    if (!steps.empty()) t += R"(, "steps": )" + steps;
    return t + "}";
}

// The tests read the result of the item at index i from `r.line(i)`, so the order given here is
// the order of the checks. No items give `[]`.
std::string array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "") + items[i];
    return out + "]";
}

std::string kind(const rapidjson::Value& result) {
    return stringOr(result, "kind");
}

// "home/zone/room" of a home filter, absent parts empty.
std::string places(const rapidjson::Value& filter) {
    // Both slashes stay even when parts are absent, which keeps a zone and a room of the same name
    // apart: a room alone reads `//Kitchen`, a zone in a home `H1/Up/`, a home alone `Home//`.
    return stringOr(filter, "home") + "/" + stringOr(filter, "zone") + "/" +
           stringOr(filter, "room");
}

// The recipient cases lean on these details: the endpoint stands in the Kitchen, which makes that
// its own room; A1 carries a context naming its home while A2 has none; and the last played
// announcement is A1, so a reply without an identifier must end like a reply to A1.
const char* kOneHome = R"({
  "homes": [{"name": "Home", "rooms": ["Kitchen", "Bedroom"], "zones": ["Upstairs", "Downstairs"]}],
  "endpoints": {"11111111-2222-3333-4444-555555555555": {"room": "Kitchen"}},
  "announcements": [{"announcementID": "A1", "homeName": "Home",
                     "context": {"homeName": "Home", "zoneNames": [], "roomNames": []}},
                    {"announcementID": "A2", "homeName": "Home"}],
  "lastPlayed": {"HRAnnouncementInfoAnnouncementIDKey": "A1"}})";

class SendProcess : public ::testing::Test {
  protected:
    // The framework builds a new fixture object for each test, so files and fixtures written by
    // one test are not carried to the next through this member.
    HostRoot root_;
};

}  // namespace

TEST_F(SendProcess, AnnouncementResolution) {
    root_.heraldaFixture(kOneHome);
    // The length is in milliseconds, as the expected log text 59.900000 for 59900 shows. The two
    // files stand on either side of the limit: 59.9 s resolves, while exactly 60 s already asks
    // for confirmation.
    const std::string shortWav = root_.wav("short.wav", 59900);
    const std::string longWav = root_.wav("long.wav", 60000);
    root_.write("/audio/text.wav", "not audio at all");
    const std::string steps = R"(["resolveAnnouncement"])";
    // `more` lands inside the announcement object, so an identifier passed there is the
    // announcement's and does not clash with the intent's own identifier "S".
    auto withUrl = [](const std::string& url, const std::string& more = {}) {
        return R"("announcement": {"speechDataURL": ")" + url + R"(")" + more + "}";
    };
    // A reason of 0 means that the reason is not checked, so a case that really expects reason 0
    // cannot be written in this table.
    struct Case {
        const char* what;
        std::string members;
        const char* kind;
        int reason;
        const char* logLine;
    };
    // Several cases differ in one point, to show which input decides. The unknown identifier ZZ
    // fails with `isReply` and succeeds without it, because the identifier is looked up for
    // replies alone.
    const std::vector<Case> cases = {
        {"59.9 s", R"("identifier": "S", )" + withUrl(shortWav), "success", 0,
         "Speech Data Length: 59.900000"},
        {"60.0 s", R"("identifier": "S", )" + withUrl(longWav), "confirmationRequired", 1,
         "Speech Data Length Exceeds Maximum (60 seconds). Requires Confirmation."},
        {"no announcement", R"("identifier": "S", "isReply": true)", "needsValue", 0,
         "Announcement is empty. Needs value."},
        {"reply with empty identifier",
         R"("identifier": "S", "isReply": true, )" + withUrl(shortWav, R"(, "identifier": "")"),
         "unsupportedForReason", 1, "Announcement Identifier is empty for reply"},
        {"reply to an unknown announcement",
         R"("identifier": "S", "isReply": true, )" + withUrl(shortWav, R"(, "identifier": "ZZ")"),
         "unsupportedForReason", 1, "Could not find reply-to announcement: ZZ"},
        {"reply to a known announcement",
         R"("identifier": "S", "isReply": true, )" + withUrl(shortWav, R"(, "identifier": "A1")"),
         "success", 0, "Speech Data Length: 59.900000"},
        {"isReply absent is a new announcement",
         R"("identifier": "S", )" + withUrl(shortWav, R"(, "identifier": "ZZ")"), "success", 0,
         "Speech Data Length: 59.900000"},
        {"no speech data URL", R"("identifier": "S", "announcement": {"identifier": "B"})",
         "needsValue", 0, "Resolving Announcement failed for no Speech Data URL."},
        {"a URL that is no local file",
         R"("identifier": "S", )" + withUrl("http://example.invalid/a.wav"), "unsupported", 0,
         "Failed to retrieve duration The URL does not name a local file"},
        {"a missing file", R"("identifier": "S", )" + withUrl("file:///nonexistent/a.wav"),
         "unsupported", 0, "Failed to retrieve duration The file does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own host run. The log line is then looked up in that run's result,
        // and a line written for an earlier case cannot satisfy a later one.
        RunResult r = root_.run(array({send(c.members, steps)}));
        ASSERT_EQ(r.status, 0) << r.errorText;
        const auto& result = r.line(0)["result"];
        EXPECT_EQ(kind(result), c.kind) << r.line(0).text();
        if (c.reason) {
            EXPECT_EQ(result["reason"].GetInt64(), c.reason);
        }
        EXPECT_TRUE(r.logged(c.logLine)) << c.logLine;
        // The extra check is tied to the text of `what`. Renaming that case without changing this
        // string would drop the check silently.
        if (std::string(c.what) == "reply with empty identifier") {
            EXPECT_TRUE(r.calls("announcementForID").empty()) << "the framework was asked";
        }
    }
    // A file that is no audio.
    RunResult r = root_.run(array({send(
        R"("announcement": {"speechDataURL": "file://)" + root_.path() + R"(/audio/text.wav"})",
        steps)}));
    // This file exists and its URL is local, so the reasons of the last two table cases do not
    // apply: what is left to make it unsupported is its content.
    EXPECT_EQ(kind(r.line(0)["result"]), "unsupported");
}

TEST_F(SendProcess, ClientOfTheEndpointIsMadeOnceAndAgainAfterInvalidation) {
    root_.heraldaFixture(R"({"homes": [{"name": "Home", "rooms": ["Kitchen"]}],
        "events": [{"after": "prewarm", "count": 1, "event": "invalidated"}]})");
    // One second is far below the confirmation limit, so the length plays no part in this test.
    const std::string url = root_.wav("short.wav", 1000);
    // The three steps belong to one transaction with one endpoint. That is what lets the number of
    // clients made tell reuse from a new client.
    RunResult r = root_.run(
        array({send(R"("identifier": "S", "_metadata": {"endpointId": "no uuid"},
        "announcement": {"speechDataURL": ")" +
                        url + R"("})",
                    R"(["resolveAnnouncement", "resolveAnnouncement", "resolveRecipients"])")}));
    ASSERT_EQ(r.status, 0) << r.errorText;
    auto inits = r.calls("HRAnnounce.init");
    // Invalidated after the first operation: the second makes a new client, the third keeps it.
    ASSERT_EQ(inits.size(), 2u);
    // The endpoint text does not parse as a UUID, and the client is still made, with a null
    // endpoint. The log keeps the text as given, once for each client made, hence the same count
    // of two below.
    for (const Line* init : inits) EXPECT_TRUE((*init)["endpoint"].IsNull()) << init->text();
    EXPECT_EQ(r.loggedCount("EndpointID = no uuid"), 2u);
}

// The cases run as transactions of a single host run, so the call counts and log checks after the
// loop cover the whole table. Adding a case can change those counts.
TEST_F(SendProcess, RecipientsOfOneHome) {
    root_.heraldaFixture(kOneHome);
    const std::string steps = R"(["resolveRecipients"])";
    const std::string kitchen = R"({"room": "Kitchen"})", bedroom = R"({"room": "Bedroom"})";
    // The own-room cases need this endpoint to be the one that kOneHome places in the Kitchen;
    // with another one the Kitchen would be an ordinary room.
    const std::string endpoint =
        R"("_metadata": {"endpointId": ")" + std::string(kEndpoint) + R"("})";
    // An empty `results` list expects an empty result array, which differs from a missing result:
    // the check for an array comes first.
    struct Case {
        const char* what;
        std::string members;
        std::vector<std::string> results;  // kind, or kind:reason, or success as home/zone/room
    };
    const std::vector<Case> cases = {
        {"own room", endpoint + R"(, "recipients": [)" + kitchen + "]", {"unsupportedForReason:2"}},
        {"own room for a reply",
         endpoint + R"(, "isReply": true, "recipients": [)" + kitchen + "]",
         {"unsupportedForReason:2"}},
        {"own room and two zones",
         endpoint + R"(, "recipients": [)" + kitchen +
             R"(, {"zone": "Upstairs"}, {"zone": "Downstairs"}])",
         {"unsupportedForReason:2"}},
        {"two rooms are never the own room",
         endpoint + R"(, "recipients": [)" + kitchen + "," + bedroom + "]",
         {"//Kitchen", "//Bedroom"}},
        {"reply without recipients", endpoint + R"(, "isReply": true)", {"notRequired"}},
        {"reply naming a home",
         endpoint + R"(, "isReply": true, "recipients": [{"home": "Home", "room": "Bedroom"}])",
         {"notRequired"}},
        {"reply to A1 from the bedroom",
         endpoint + R"(, "isReply": true, "announcement": {"identifier": "A1"}, "recipients": [)" +
             bedroom + "]",
         {"//Bedroom", "Home//"}},
        {"reply without identifier answers the last played",
         endpoint + R"(, "isReply": true, "announcement": {}, "recipients": [)" + bedroom + "]",
         {"//Bedroom", "Home//"}},
        {"reply to an announcement without context",
         endpoint + R"(, "isReply": true, "announcement": {"identifier": "A2"}, "recipients": [)" +
             bedroom + "]",
         {"unsupported"}},
        {"no recipients, one home", endpoint, {"Home//"}},
        {"a named room in the one home",
         endpoint + R"(, "recipients": [)" + bedroom + "]",
         {"//Bedroom"}},
        {"an empty recipient list", endpoint + R"(, "recipients": [])", {}},
        {"a room no home has",
         endpoint + R"(, "recipients": [{"room": "Attic"}])",
         {"unsupportedForReason:1"}},
    };
    std::vector<std::string> transactions;
    // The index goes into the identifier, R0 to R12, so the transactions stay distinct within the
    // shared host process.
    for (size_t i = 0; i < cases.size(); ++i)
        transactions.push_back(
            send(R"("identifier": "R)" + std::to_string(i) + R"(", )" + cases[i].members, steps));
    RunResult r = root_.run(array(transactions));
    ASSERT_EQ(r.status, 0) << r.errorText;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto& results = r.line(i)["result"];
        ASSERT_TRUE(results.IsArray()) << r.line(i).text();
        std::vector<std::string> got;
        for (const auto& res : results.GetArray()) {
            std::string k = kind(res);
            // Each result is folded into one string so that a whole list is compared at once,
            // order and length included. A success becomes its places, a refusal keeps its number,
            // as in `unsupportedForReason:2`, and other kinds stand by name alone.
            if (k == "success")
                got.push_back(places(res["homeFilter"]));
            else if (k == "unsupportedForReason")
                got.push_back(k + ":" + std::to_string(res["reason"].GetInt64()));
            else
                got.push_back(k);
        }
        EXPECT_EQ(got, cases[i].results) << r.line(i).text();
    }
    // These lines are searched in the log of the whole run. They show that some case took the
    // path, not which one.
    EXPECT_TRUE(r.logged("Attempting to announce to the same room containing self"));
    EXPECT_TRUE(r.logged("Skipping Resolve Recipients for Reply without recipients"));
    EXPECT_TRUE(r.logged("Recipients contain home name. No additional resolution required."));
    EXPECT_TRUE(r.logged("Found Single Home"));
    EXPECT_TRUE(r.logged("Did not find any Homes"));
    // Four cases are replies without an announcement identifier, but three of them are settled
    // earlier, by the own-room check, by the lack of recipients or by the named home. The one with
    // an empty announcement object is left to ask for the last played.
    EXPECT_EQ(r.calls("lastPlayedAnnouncementInfo").size(), 1u);
    // Only the request without recipients asked whether announcing is on.
    EXPECT_EQ(r.calls("isAnnounceEnabledForAnyAccessoryInHome").size(), 2u)
        << "asked for the one-home requests without recipients (or with an empty list) only";
    // The filters the handler makes carry the fixed fields.
    const auto& homeOnly = r.line(9)["result"][0]["homeFilter"];
    EXPECT_EQ(homeOnly["entityType"].GetInt64(), 1);
    EXPECT_EQ(homeOnly["outerDeviceType"].GetInt64(), 37);
    EXPECT_EQ(homeOnly["deviceType"].GetInt64(), 37);
}

// The test goes through three sets of homes. `r` is replaced after each new fixture, so the counts
// that follow a run belong to that run alone.
TEST_F(SendProcess, RecipientsAcrossHomesAndAnnounceSwitches) {
    const std::string steps = R"(["resolveRecipients"])";
    // Two homes with a kitchen: the user chooses.
    root_.heraldaFixture(R"({"homes": [{"name": "H1", "rooms": ["Kitchen"], "zones": ["Up"]},
                                       {"name": "H2", "rooms": ["Kitchen"], "zones": ["Up"]}]})");
    RunResult r = root_.run(array(
        {send(
             R"("identifier": "A", "recipients": [{"room": "Kitchen"}, {"zone": "Up"}, {"zone": "Up"}])",
             steps),
         send(R"("identifier": "B")", steps)}));
    ASSERT_EQ(r.status, 0) << r.errorText;
    // The kind is checked with EXPECT because ASSERT needs a function returning void. A result of
    // another kind is therefore reported, and the code still goes on to read `homeFilters`.
    auto filters = [](const rapidjson::Value& result) {
        std::vector<std::string> out;
        EXPECT_EQ(kind(result), "disambiguation");
        for (const auto& f : result["homeFilters"].GetArray()) out.push_back(places(f));
        return out;
    };
    // The choices are grouped by home, the room before the zone. Two homes with one room and one
    // distinct zone give four filters, although three recipients were sent, and all of them sit in
    // a single result.
    EXPECT_EQ(filters(r.line(0)["result"][0]),
              (std::vector<std::string>{"H1//Kitchen", "H1/Up/", "H2//Kitchen", "H2/Up/"}));
    // Without recipients there are no places to combine, so the choice is between the homes
    // themselves.
    EXPECT_EQ(filters(r.line(1)["result"][0]), (std::vector<std::string>{"H1//", "H2//"}));
    EXPECT_TRUE(r.logged("Found Multiple Homes. Need to disambiguate"));
    // Two filters naming one zone ask for it once.
    const Line& asked = *r.calls("homeNamesForContext").front();
    EXPECT_EQ(asked["zoneNames"].Size(), 1u) << asked.text();

    // Announcing off for the accessories but on for a user: idiom 4 asks the wider question.
    root_.heraldaFixture(R"({"homes": [{"name": "Home", "announceAccessory": false,
                                        "announceUser": true}]})");
    // The two requests differ in `_idiom` alone. Idiom 1 asks about accessories, gets false and is
    // refused with reason 4; idiom 4 asks about accessories or users, gets true and resolves to
    // the home.
    r = root_.run(array({send(R"("identifier": "A", "_idiom": 1)", steps),
                         send(R"("identifier": "B", "_idiom": 4)", steps)}));
    ASSERT_EQ(r.status, 0) << r.errorText;
    EXPECT_EQ(kind(r.line(0)["result"][0]), "unsupportedForReason");
    EXPECT_EQ(r.line(0)["result"][0]["reason"].GetInt64(), 4);
    EXPECT_TRUE(r.logged("Announce Disabled for all Recipients"));
    EXPECT_EQ(places(r.line(1)["result"][0]["homeFilter"]), "Home//");
    // One call of each kind shows that neither request falls back on the other's question.
    EXPECT_EQ(r.calls("isAnnounceEnabledForAnyAccessoryInHome").size(), 1u);
    EXPECT_EQ(r.calls("isAnnounceEnabledForAnyAccessoryOrUserInHome").size(), 1u);

    // Without any home.
    root_.heraldaFixture("{}");
    // Having no home at all gives reason 1, the same number as a room that no home has.
    r = root_.run(array({send(R"("identifier": "A")", steps)}));
    EXPECT_EQ(kind(r.line(0)["result"][0]), "unsupportedForReason");
    EXPECT_EQ(r.line(0)["result"][0]["reason"].GetInt64(), 1);
}

TEST_F(SendProcess, SendingToPlacesAndReplies) {
    // The places are spread on purpose. Kitchen, Bedroom and Up exist in H2 alone, so they settle
    // on one home, while Garage exists in both H3 and H4 and cannot. The names H and H1 used by
    // some recipients belong to no home here.
    root_.heraldaFixture(
        R"({"homes": [{"name": "H2", "rooms": ["Kitchen", "Bedroom"], "zones": ["Up"]},
                                       {"name": "H3", "rooms": ["Garage"]},
                                       {"name": "H4", "rooms": ["Garage"]}]})");
    root_.helporaFixture(
        R"({"sharedUsers": {"S1": "0F0F0F0F-1111-2222-3333-444444444444", "S2": ""}})");
    const std::string url = root_.wav("a.wav", 1500);
    // The announcement object is left open. Each use has to close it with a brace, which lets the
    // first transaction add an identifier before closing.
    const std::string ann = R"("announcement": {"speechDataURL": ")" + url +
                            R"(", "speechDataTranscription": "dinner")";
    const std::string endpoint =
        R"("_metadata": {"endpointId": ")" + std::string(kEndpoint) + R"("})";
    const std::string handle = R"(["handle"])";
    RunResult r = root_.run(array({
        // 0: a reply to A without recipients
        send(R"("identifier": "T0", "isReply": true, )" + ann + R"(, "identifier": "A"})", handle),
        // 1: a reply to the latest
        send(R"("identifier": "T1", "isReply": true, )" + ann + "}", handle),
        // 2: a reply whose recipients carry the home: no home look-up
        send(R"("identifier": "T2", "isReply": true, "sharedUserID": "S1", )" + endpoint + ", " +
                 ann + R"(}, "recipients": [{"room": "Bedroom"}, {"home": "H"}])",
             handle),
        // 3: recipients naming home H1 and the kitchen, which only H2 has
        send(
            R"("identifier": "T3", )" + ann +
                R"(}, "recipients": [{"home": "H1", "room": "Kitchen"}, {"room": "Bedroom"}, {"zone": "Up"}])",
            handle),
        // 4: recipients that fit two homes
        send(R"("identifier": "T4", )" + ann + R"(}, "recipients": [{"room": "Garage"}])", handle),
        // 5: no speech data
        send(R"("identifier": "T5", "announcement": {}, "sharedUserID": "S2")", handle),
        // 6: a shared user whose home user is not a UUID
        send(R"("identifier": "T6", "sharedUserID": "S2", )" + ann +
                 R"(}, "recipients": [{"room": "Kitchen"}])",
             handle),
    }));
    ASSERT_EQ(r.status, 0) << r.errorText;
    auto sends = r.calls("sendRequest");
    // From here two numberings are in use. `r.line(i)` follows the transaction number, but `sends`
    // skips T4 and T5, so `sends[4]` belongs to T6. The assertion on the size also guards the
    // indexing below.
    ASSERT_EQ(sends.size(), 5u) << "T4 and T5 send nothing";

    // 0 and 1: replies. The services answer with the reply destination: no records.
    EXPECT_EQ((*sends[0])["destination"]["type"].GetInt64(), 1);
    // The fixture holds no announcements, so the handle step passes the identifier on without
    // needing to find it, unlike the resolve step, which refuses an unknown one. For T1 the
    // identifier stays null.
    EXPECT_STREQ((*sends[0])["destination"]["replyToAnnouncementIdentifier"].GetString(), "A");
    EXPECT_TRUE((*sends[1])["destination"]["replyToAnnouncementIdentifier"].IsNull());
    EXPECT_TRUE(r.logged("Sending Reply to Announcement: A"));
    EXPECT_TRUE(r.logged("Sending Reply to latest Announcement"));
    // Code 3 marks a request that was sent. It says nothing of the records, which are an empty
    // array here because a reply destination names no places.
    EXPECT_EQ(r.line(0)["result"]["code"].GetInt64(), 3);
    EXPECT_EQ(r.line(0)["result"]["records"].Size(), 0u);
    // Without metadata the content has no endpoint and the look-up the default context.
    EXPECT_TRUE((*sends[0])["endpointIdentifier"].IsNull());
    EXPECT_TRUE(r.logged("Using Default HL Context"));

    // 2: the user's room and home, the home user of S1, the endpoint.
    const auto& d2 = (*sends[2])["destination"];
    // H is not among the fixture's homes, so this name can only have come from the recipients.
    EXPECT_STREQ(d2["homeName"].GetString(), "H");
    EXPECT_STREQ(d2["roomNames"][0].GetString(), "Bedroom");
    EXPECT_STREQ((*sends[2])["domvarUserIdentifier"].GetString(),
                 "0F0F0F0F-1111-2222-3333-444444444444");
    EXPECT_STREQ((*sends[2])["endpointIdentifier"].GetString(), kEndpoint);
    EXPECT_STREQ((*sends[2])["transcription"].GetString(), "dinner");
    EXPECT_TRUE(r.logged("MU DVUser ID: 0F0F0F0F-1111-2222-3333-444444444444"));
    EXPECT_TRUE(r.logged("Transcription: true"));
    EXPECT_TRUE(r.logged(std::string("Creating HL Context with Endpoint ID: ") + kEndpoint));
    // One record per room and zone, rooms first, none with a home.
    const auto& records2 = r.line(2)["result"]["records"];
    // Two recipients give one record: the one naming just the home supplies the destination and
    // adds none of its own.
    ASSERT_EQ(records2.Size(), 1u);
    EXPECT_EQ(places(records2[0]["originator"]), "//Bedroom");

    // 3: goes to H2 with the recipients' places; three records.
    const auto& d3 = (*sends[3])["destination"];
    // The recipient asked for H1, but the look-up by places decides, and H2 is the home that has
    // them. The home in the recipient is also dropped from the record, which reads `//Kitchen`.
    EXPECT_STREQ(d3["homeName"].GetString(), "H2");
    const auto& records3 = r.line(3)["result"]["records"];
    ASSERT_EQ(records3.Size(), 3u);
    EXPECT_EQ(places(records3[0]["originator"]), "//Kitchen");
    EXPECT_EQ(places(records3[1]["originator"]), "//Bedroom");
    EXPECT_EQ(places(records3[2]["originator"]), "/Up/");
    EXPECT_TRUE(
        r.logged("Sending Announcement to Rooms (2) = [Kitchen, Bedroom], Zones (1) = [Up] "));

    // 4, 5: failures before sending.
    EXPECT_EQ(r.line(4)["result"]["code"].GetInt64(), 4);
    // The resolve step would offer a choice between such homes; the handle step cannot ask and
    // fails. The code 4 is shared with the missing speech data of T5, so the log line is what
    // tells the two apart.
    EXPECT_TRUE(r.logged("Did not find exactly one home for recipients: [\"H3\", \"H4\"]"));
    EXPECT_EQ(r.line(5)["result"]["code"].GetInt64(), 4);
    EXPECT_TRUE(r.logged("No speech data URL"));

    // 6: the look-up's failure sends without a home user.
    EXPECT_TRUE((*sends[4])["domvarUserIdentifier"].IsNull());
    EXPECT_TRUE(r.logged("Failed to translate Home User ID UUID String to UUID: "));
    EXPECT_EQ(r.line(6)["result"]["code"].GetInt64(), 3);
}

TEST_F(SendProcess, RecordsOfAWholeHomeAndOfAForeignDestination) {
    root_.heraldaFixture(R"({"homes": [{"name": "Home"}]})");
    const std::string url = root_.wav("a.wav", 1500);
    RunResult r = root_.run(
        array({send(R"("identifier": "A", "announcement": {"speechDataURL": ")" + url + R"("})",
                    R"(["handle"])")}));
    ASSERT_EQ(r.status, 0) << r.errorText;
    // With no rooms or zones in the destination, the home itself becomes the one record. Its
    // identifier and duration stay null.
    const auto& records = r.line(0)["result"]["records"];
    ASSERT_EQ(records.Size(), 1u);
    EXPECT_EQ(places(records[0]["originator"]), "Home//");
    EXPECT_TRUE(records[0]["identifier"].IsNull());
    EXPECT_TRUE(records[0]["duration"].IsNull());
    EXPECT_TRUE(r.logged("[No Room or Zone Names] Sending Announcement to Home"));
    EXPECT_TRUE(r.logged("Transcription: false"));

    // The services report a destination of another kind, or one whose places are not text.
    for (const char* destination :
         {R"({"type": 1})", R"({"type": 0, "homeObject": 7})",
          R"({"type": 0, "homeObject": "Home", "roomObjects": ["K", 3]})"}) {
        SCOPED_TRACE(destination);
        // `sendResultDestination` sets what the services report back, so the send itself still
        // succeeds with code 3 and only the records are lost. In the third value the room "K" is
        // valid, yet the 3 beside it leaves the whole list empty, not one record short.
        root_.heraldaFixture(R"({"homes": [{"name": "Home"}], "sendResultDestination": )" +
                             std::string(destination) + "}");
        r = root_.run(
            array({send(R"("identifier": "A", "announcement": {"speechDataURL": ")" + url + R"("})",
                        R"(["handle"])")}));
        EXPECT_EQ(r.line(0)["result"]["code"].GetInt64(), 3);
        EXPECT_EQ(r.line(0)["result"]["records"].Size(), 0u);
    }
}

TEST_F(SendProcess, SendErrorsMapToResponseCodes) {
    // Pairs of service error and response code. Several errors share a code: 1009 and 1015 give 6,
    // 1034 and 1049 give 9, and 1048 and 1 give 4, the code also used for failures before sending.
    const std::vector<std::pair<int, int>> map = {
        {1009, 6}, {1015, 6},  {1017, 8},  {1031, 7},  {1032, 12}, {1033, 10}, {1034, 9},
        {1049, 9}, {1035, 11}, {1043, 13}, {1047, 14}, {1048, 4},  {1, 4}};
    std::string errors;
    for (const auto& [error, code] : map)
        errors += (errors.empty() ? "" : ",") + std::to_string(error);
    // The fixture hands out the errors in the order of the `sendRequest` calls. Transaction i
    // meets `map[i].first` only as long as each transaction sends exactly once.
    root_.heraldaFixture(R"({"homes": [{"name": "Home"}], "calls": {"sendRequest": {"errors": [)" +
                         errors + "]}}}");
    const std::string url = root_.wav("a.wav", 1500);
    std::vector<std::string> transactions;
    for (size_t i = 0; i < map.size(); ++i)
        transactions.push_back(send(R"("identifier": "E)" + std::to_string(i) +
                                        R"(", "announcement": {"speechDataURL": ")" + url + R"("})",
                                    R"(["handle"])"));
    RunResult r = root_.run(array(transactions));
    ASSERT_EQ(r.status, 0) << r.errorText;
    for (size_t i = 0; i < map.size(); ++i) {
        SCOPED_TRACE(map[i].first);
        EXPECT_EQ(r.line(i)["result"]["code"].GetInt64(), map[i].second);
        // A failed send leaves the records null, whereas a send that succeeds without usable
        // places gives an empty array.
        EXPECT_TRUE(r.line(i)["result"]["records"].IsNull()) << "no sent announcements are set";
    }
    // One complete line is enough to pin the wording: it carries both the service error, 1043, and
    // the code it was turned into, 13.
    EXPECT_TRUE(
        r.logged("Send Announcement failed with error: The announcement services failed "
                 "(1043), Intent Response Code: 13"));
}
