// The intents host's own rules: bad input, descriptions and modules only the administrator may
// write, time limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "IntentHostRun.h"

using namespace heraldix_test;

// Starts the intents host as a separate program and judges it by exit status, error text and
// result lines. Status 2 means the input, description or module was refused, 1 that a transaction
// got no answer, and 0 that the run went through. Each test owns a HostRoot whose constructor
// writes a working description, and then changes one thing at a time, so a refusal can be traced
// to that change.
TEST(IntentHostProcess, BadInputIsRefusedWithStatus2) {
    HostRoot root;
    // A bare transaction object without its array: as it stands it is the "not an array" case,
    // with one opening bracket it is malformed JSON, and with both brackets it is valid input for
    // the last run.
    const std::string good =
        R"({"intent": {"class": "PUStopAnnouncementIntent", "identifier": "T"}})";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"malformed JSON", "[" + good},
        {"not an array", good},
        {"wrongly typed member",
         R"([{"intent": {"class": "PUStopAnnouncementIntent", "identifier": 5}}])"},
        {"wrongly typed idiom",
         R"([{"intent": {"class": "PUReadAnnouncementIntent", "_idiom": "car"}}])"},
        {"unknown member",
         R"([{"intent": {"class": "PUStopAnnouncementIntent", "colour": "red"}}])"},
        {"unknown class", R"([{"intent": {"class": "PUOrderPizzaIntent"}}])"},
        {"no class", R"([{"intent": {"identifier": "T"}}])"},
        {"a step of another class",
         R"([{"intent": {"class": "PUStopAnnouncementIntent"}, "steps": ["confirm"]}])"},
        {"audio session out of range",
         R"([{"intent": {"class": "PUPlayAnnouncementSoundIntent", "audioSessionID": -1}}])"},
        {"a recipient that is no object",
         R"([{"intent": {"class": "PUSendAnnouncementIntent", "recipients": ["Kitchen"]}}])"},
    };
    // One root serves all cases, because run() replaces the transactions file and removes the old
    // journal and log each time.
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        RunResult r = root.run(text);
        EXPECT_EQ(r.status, 2) << r.errorText;
        EXPECT_TRUE(r.lines.empty()) << "nothing was delivered";
        EXPECT_NE(r.errorText.find("Error: "), std::string::npos);
    }
    // A class the description does not declare.
    root.write(
        "/Library/Extensions/Stop.json",
        std::string(R"({"Identifier": "x", "Module": ")") + HERALDIX_MODULE +
            R"(", "PrincipalClass": "IntentHandler", "Intents": ["PUReadAnnouncementIntent"]})");
    // The transaction itself is valid here; the refusal comes from the description, whose Intents
    // list names the read intent alone.
    RunResult r = root.run("[" + good + "]", root.path() + "/Library/Extensions/Stop.json");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errorText.find("does not handle PUStopAnnouncementIntent"), std::string::npos);
}

TEST(IntentHostProcess, OnlyAdministratorFilesAreLoaded) {
    HostRoot root;
    const std::string t =
        R"([{"intent": {"class": "PUStopAnnouncementIntent", "identifier": "T"}}])";
    // Baseline: the untouched root must give 0, or the status 2 results below would prove nothing
    // about file modes.
    RunResult r = root.run(t);
    ASSERT_EQ(r.status, 0) << r.errorText;

    root.description(R"("CallTimeLimit": 10)", 0664);
    r = root.run(t);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errorText.find("writable by others"), std::string::npos) << r.errorText;

    // A module that others can write is not loaded either.
    const std::string copy = root.path() + "/modules/libHeraldix.so";
    // The copy has the same bytes as the working module and its description gets the default mode
    // 0644, so the module's mode 0666 is the one thing left to refuse.
    root.write("/modules/libHeraldix.so", HostRoot::slurp(HERALDIX_MODULE), 0666);
    root.write(
        "/Library/Extensions/Copy.json",
        R"({"Identifier": "x", "Module": ")" + copy +
            R"(", "PrincipalClass": "IntentHandler", "Intents": ["PUStopAnnouncementIntent"]})");
    r = root.run(t, root.path() + "/Library/Extensions/Copy.json");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errorText.find("writable by others"), std::string::npos) << r.errorText;
    ::chmod(copy.c_str(), 0644);
    // With the mode set to 0644 the same copy and description load, which shows that the copy
    // itself was usable.
    r = root.run(t, root.path() + "/Library/Extensions/Copy.json");
    EXPECT_EQ(r.status, 0) << r.errorText;

    // A symbolic link in place of the description, a missing module, no principal class.
    ::symlink(root.descriptionPath().c_str(),
              (root.path() + "/Library/Extensions/Link.json").c_str());
    r = root.run(t, root.path() + "/Library/Extensions/Link.json");
    EXPECT_EQ(r.status, 2);
    root.write(
        "/Library/Extensions/Gone.json",
        R"({"Identifier": "x", "Module": "gone.so", "PrincipalClass": "IntentHandler", "Intents": ["PUStopAnnouncementIntent"]})");
    r = root.run(t, root.path() + "/Library/Extensions/Gone.json");
    EXPECT_EQ(r.status, 2);
    root.write("/Library/Extensions/Other.json",
               std::string(R"({"Identifier": "x", "Module": ")") + HERALDIX_MODULE +
                   R"(", "PrincipalClass": "Nobody", "Intents": ["PUStopAnnouncementIntent"]})");
    // The module is the real one here, so the failure arises at the lookup of the class name.
    r = root.run(t, root.path() + "/Library/Extensions/Other.json");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errorText.find("no principal class Nobody"), std::string::npos) << r.errorText;
}

TEST(IntentHostProcess, AHeldCompletionIsReportedMissing) {
    HostRoot root;
    // Replaces the constructor's description, cutting the limit from 10 to 0.3 seconds so that the
    // test does not wait long for the held tone.
    root.description(R"("CallTimeLimit": 0.3)");
    root.heraldaFixture(R"({"calls": {"playTone": {"hold": true}}})");
    RunResult r = root.run(
        R"([{"intent": {"class": "PUPlayAnnouncementSoundIntent", "identifier": "P", "soundType": 1}},
                              {"intent": {"class": "PUStopAnnouncementIntent", "identifier": "T"}}])");
    // Status 1, not 2: the input was accepted, but the first transaction ended without an answer.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.line(0).str("error"), "no answer within 0.3 s");
    EXPECT_EQ(r.line(1)["result"]["code"].GetInt64(), 3) << "later transactions still run";
}
