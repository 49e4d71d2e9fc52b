/*
 * Runs the real binary on a temporary example tree to which WriteTests adds template tests, and
 * compares exit status, standard output and the JSON result file with exact texts. The fixture is
 * laid out to give a pass, a failure and a skip in one suite, and to hold a pattern test under the
 * same id. Each test builds its own tree, so files written in one do not reach the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExampleTree.h"
#include "ToolProcess.h"

namespace {

// A JSON member without surrounding braces, spliced into two of the tests below so that they run
// on the same parameters.
const std::string kParams =
    R"("parameters": {"city": "Paris", "condition": "sunny", "temperature": 21, "unit": "celsius"})";

// Must run after the tree exists and before the tool is started, since the tool reads these files
// from disk.
void WriteTests(const ExampleTree& tree) {
    // "sunny" and "wrong" share parameters and seed, so both select sunnyClear; "wrong" expects
    // rainy and has to fail. "french" is disabled and is reported without being run.
    tree.dir().Write("templates/test/dialog/weather#forecast.json",
                     R"({"tests": [
  {"name": "sunny", "locale": "en", )" +
                         kParams + R"(, "randomSeed": 7,
   "expect": {"dialogIds": ["sunnyClear"],
              "text": "It will be a clear day in Paris, up to 21 degrees. Remember to drink water."}},
  {"name": "wrong", "locale": "en", )" +
                         kParams + R"(, "randomSeed": 7,
   "expect": {"dialogIds": ["rainy"]}},
  {"name": "french", "locale": "fr", "enabled": false}
]})");
    // Same id as the CAT suite but in the pattern directory, which shows that --catId and
    // --patternId pick different files.
    tree.dir().Write("templates/test/pattern/weather#forecast.json",
                     R"({"tests": [{"name": "summary", "locale": "en",
   "parameters": {"city": "Oslo", "condition": "rainy", "temperature": 9, "unit": "celsius"},
   "expect": {"dialogIds": ["rainy"]}}]})");
}

}  // namespace

TEST(TestCommand, RunsACatSuiteToItsJsonResult) {
    ExampleTree tree;
    WriteTests(tree);
    const std::string output = (tree.dir().path() / "results.json").string();
    ProcessResult result = RunTool({"test", "run", "--templateDir", tree.root(), "--catId",
                                    "weather#forecast", "--outputJson", output});
    // One failing test is enough for exit status 1, even though another passed.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "PASS: weather#forecast [en] sunny\n"
              "FAIL: weather#forecast [en] wrong: dialog ids [sunnyClear], expected [rainy]\n"
              "SKIP: weather#forecast [fr] french [Disabled]\n");
    // Compared as a whole, so the order of keys, the indentation and the final newline are all
    // part of what is checked.
    EXPECT_EQ(
        ReadFile(output),
        "{\n    \"passed\": 1,\n    \"failed\": 1,\n    \"skipped\": 1,\n    \"errors\": [],\n"
        "    \"results\": [\n"
        "        {\n            \"test\": \"weather#forecast [en] sunny\",\n"
        "            \"status\": \"passed\",\n            \"message\": \"\"\n        },\n"
        "        {\n            \"test\": \"weather#forecast [en] wrong\",\n"
        "            \"status\": \"failed\",\n"
        "            \"message\": \"dialog ids [sunnyClear], expected [rainy]\"\n        },\n"
        "        {\n            \"test\": \"weather#forecast [fr] french\",\n"
        "            \"status\": \"skipped\",\n            \"message\": \"disabled\"\n"
        "        }\n    ]\n}\n");
    // One test by name passes on its own.
    ProcessResult one = RunTool({"test", "RUN", "--templateDir", tree.root(), "--catId",
                                 "weather#forecast", "--test", "sunny", "--locale", "en"});
    // The name and locale filters leave out the failing test, which turns the status to 0. The
    // upper-case "RUN" is accepted on the way.
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "PASS: weather#forecast [en] sunny\n");
    ProcessResult pattern =
        RunTool({"test", "run", "--templateDir", tree.root(), "--patternId", "weather#forecast"});
    EXPECT_EQ(pattern.status, 0) << pattern.out;
    EXPECT_EQ(pattern.out, "PASS: weather#forecast [en] summary\n");
}

TEST(TestCommand, ListsAndRejects) {
    ExampleTree tree;
    WriteTests(tree);
    ProcessResult list = RunTool({"test", "LIST", "--templateDir", tree.root()});
    EXPECT_EQ(list.status, 0);
    // Listing runs nothing, so "wrong" appears like the others and the status is 0. The CAT tests
    // come before the pattern test.
    EXPECT_EQ(list.out,
              "weather#forecast [en] sunny\nweather#forecast [en] wrong\n"
              "weather#forecast [fr] french [Disabled]\nweather#forecast [en] summary\n");
    // Three arguments get past the usage check, so it is the missing directory that is reported.
    EXPECT_EQ(RunTool({"test", "list"}).out, "Must specify --templateDir\n");
    ProcessResult other = RunTool({"test", "go", "--templateDir", tree.root()});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.out, "Must specify 'run' or 'list' for 'tmplforge test'\n");
    // Without a subcommand there are only two arguments, and the usage branch returns false.
    EXPECT_EQ(RunTool({"test"}).status, 1);
    // Written after the list check above, whose expected output has no entry for it. A number in
    // place of the array makes the suite unreadable.
    tree.dir().Write("templates/test/dialog/greeting.json", "{\"tests\": 3}");
    ProcessResult broken =
        RunTool({"test", "run", "--templateDir", tree.root(), "--catId", "greeting"});
    // A suite that cannot be read counts as a failed run and prints the full path of the file.
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "ERROR: " + (tree / "test/dialog/greeting.json") +
                              ": expected an object with a \"tests\" array\n");
}
