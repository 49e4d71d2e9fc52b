// Process tests of "tmplforge execute": the real program on private template roots.
#include <gtest/gtest.h>

#include <filesystem>

#include "ToolProcess.h"

namespace {

const char* kParams = R"(<?xml version="1.0" encoding="UTF-8"?>
<cat xmlns="urn:korvane:names:vesk:cat:2.0" id="hello">
  <parameters>
    <parameter name="name" type="string"/>
  </parameters>
</cat>
)";

// Both dialogs stand under <one>, so a run returns one of them. Their texts differ, which lets the
// seed test see which was picked.
const char* kLocale = R"(<?xml version="1.0" encoding="UTF-8"?>
<cat xmlns="urn:korvane:names:vesk:cat:2.0" locale="en" id="hello">
  <one>
    <dialog id="a"><content>Hello <var name="name">you</var></content></dialog>
    <dialog id="b"><content>Hi <var name="name">you</var></content></dialog>
  </one>
</cat>
)";

// The two conditions exclude each other: with a city the card dialog is used, without one the
// plain dialog, which has no visuals. Card comes first and is the only visual the fixture writes
// to disk, so a follow-up run has to stop after it. For the city Rome its title parameter becomes
// "In Rome".
const char* kShowLocale = R"(<?xml version="1.0" encoding="UTF-8"?>
<cat xmlns="urn:korvane:names:vesk:cat:2.0" locale="en" id="show">
  <all>
    <dialog id="card" condition="city">
      <content><var name="city"/></content>
      <visual id="Card"><param name="title">In <var name="city"/></param><param name="n" from="n"/></visual>
      <visual id="Second"><param name="x" from="n"/></visual>
    </dialog>
    <dialog id="plain" condition="!city"><content>none</content></dialog>
  </all>
</cat>
)";

// The response uses only the title, so the "n" that the show CAT also passes does not appear in
// the data.
const char* kCard = R"(<?xml version="1.0" encoding="UTF-8"?>
<cat xmlns="urn:korvane:names:vesk:visualcat:2.0" id="Card">
  <response>
    <title><var name="title"/></title>
  </response>
</cat>
)";

// GoogleTest creates a new fixture object for each test, so a file written by one test is not seen
// by another.
class ExecuteCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = (dir_ / "Templates").string();
        dir_.Write("Templates/dialog/hello.cat/_params.cat.xml", kParams);
        dir_.Write("Templates/dialog/hello.cat/en.cat.xml", kLocale);
        dir_.Write("Templates/dialog/show.cat/en.cat.xml", kShowLocale);
        dir_.Write("Templates/visual/Card.vcatxml", kCard);
    }

    ProcessResult Execute(std::vector<std::string> args) {
        // The list was taken by value, so the caller's copy keeps its contents and can be reused
        // for the next run.
        args.insert(args.begin(), "execute");
        ProcessOptions options;
        // Relative names such as missing.json are looked up in the private directory, not where
        // the test program was started.
        options.cwd = dir_.path();
        return RunTool(args, options);
    }

    // The pretty result of the "hello" CAT for a seed that picks dialog `id` with `text`.
    static std::string HelloResult(const std::string& id, const std::string& text,
                                   const std::string& seedLine) {
        // The seed line is inserted whole, with its own indentation, comma and newline. The text
        // stands in three places: data, print and speak.
        return "{\n"
               "    \"status\": \"success\",\n"
               "    \"catId\": \"hello\",\n"
               "    \"locale\": \"en\",\n"
               "    \"requestType\": \"dialog\",\n" +
               seedLine +
               "    \"response\": [\n"
               "        {\n"
               "            \"type\": \"dialog\",\n"
               "            \"id\": \"" +
               id +
               "\",\n"
               "            \"data\": \"" +
               text +
               "\",\n"
               "            \"full\": {\n"
               "                \"print\": \"" +
               text +
               "\",\n"
               "                \"speak\": \"" +
               text +
               "\"\n"
               "            }\n"
               "        }\n"
               "    ],\n"
               "    \"visual_refs\": []\n"
               "}\n";
    }

    TempDir dir_;
    std::string root_;
};

TEST_F(ExecuteCommand, PrologueFailsSilently) {
    // Too few arguments, then a help option standing where --catId expects its value, then plain
    // help. In the second case -h still counts as help.
    for (auto args : std::vector<std::vector<std::string>>{{}, {"--catId", "-h"}, {"--help"}}) {
        auto result = Execute(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(ExecuteCommand, MissingOptionsArePrintedAndTheExitStatusIsZero) {
    // Each case leaves out or spoils one thing and is otherwise complete enough to pass the checks
    // made before it. Options without a value stand last, so that no following word can be taken
    // for the value. 4294967296 is one above the largest 32-bit number.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--catId", "hello", "--locale", "en"}, "Error: no --templateDir option specified\n"},
        {{"--templateDir", root_, "--locale", "en"},
         "Error: no --catId or --visualCatId option specified\n"},
        {{"--templateDir", root_, "--catId", "hello"}, "Error: no --locale option specified\n"},
        {{"--templateDir", root_, "--catId", "hello", "--locale", "en", "--randomSeed", "-1"},
         "Error: the value of --randomSeed is not a number or is out of range\n"},
        {{"--templateDir", root_, "--catId", "hello", "--locale", "en", "--randomSeed",
          "4294967296"},
         "Error: the value of --randomSeed is not a number or is out of range\n"},
        {{"--templateDir", root_, "--catId", "hello", "--locale", "en", "--randomSeed", "x"},
         "Error: the value of --randomSeed is not a number or is out of range\n"},
        {{"--templateDir", root_, "--catId", "hello", "--locale", "en", "--randomSeed"},
         "Error: no value specified for option --randomSeed\n"},
        {{"--templateDir", root_, "--catId", "hello", "--locale", "en", "--renderVisualCat"},
         "Error: No path given for rendered output\n"},
        {{"--templateDir", root_, "--catId", "hello", "--locale", "en", "--renderVisualCat",
          "out.png"},
         "Error: no --renderDeviceTrain option specified\n"},
        {{"--json", "missing.json"}, "Error: Specified JSON file does not exist (missing.json)\n"},
    };
    for (const auto& c : cases) {
        auto result = Execute(c.args);
        // The errors are only printed: ExecuteCommand returns true even when no request could be
        // built.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.out);
    }
}

TEST_F(ExecuteCommand, OptionsBuildTheRequestAndTheSeedDecides) {
    // The tree has only an "en" file, and the expected result names the locale "en", so this also
    // covers the fallback from en_GB.
    std::vector<std::string> base{"--templateDir", root_, "--catId", "hello", "--locale", "en_GB"};
    auto seeded = [&](const std::string& seed) {
        auto args = base;
        // The parameters are split in the middle of the JSON on purpose; only the joined text
        // {"name": "Ada"} is valid.
        args.insert(args.end(),
                    {"--randomSeed", seed, "--params", R"({"name":)", "--params", R"("Ada"})"});
        return Execute(args);
    };
    auto first = seeded("1");
    auto again = seeded("1");
    EXPECT_EQ(first.status, 0);
    // The same seed must give the same output, byte for byte.
    EXPECT_EQ(first.out, again.out);
    // Some seed picks each alternative; the joined --params reach the engine.
    int hello = 0;
    int hi = 0;
    for (int seed = 1; seed <= 12; ++seed) {
        std::string out = seeded(std::to_string(seed)).out;
        // The comparison adds 0 or 1, so a run counts once although its text occurs three times in
        // the output. The quotes make the search match a complete string value.
        hello += out.find("\"Hello Ada\"") != std::string::npos;
        hi += out.find("\"Hi Ada\"") != std::string::npos;
    }
    EXPECT_GT(hello, 0);
    EXPECT_GT(hi, 0);
    // With one dialog per run, a sum of 12 shows that no run gave a different text.
    EXPECT_EQ(hello + hi, 12);
    std::string seedLine = "    \"randomSeed\": 1,\n";
    // Which alternative seed 1 picks is left open; everything else in the output is fixed.
    EXPECT_TRUE(first.out == HelloResult("a", "Hello Ada", seedLine) ||
                first.out == HelloResult("b", "Hi Ada", seedLine))
        << first.out;

    // Seed 0 from options writes no seed member.
    auto zero = Execute(
        {"--templateDir", root_, "--catId", "hello", "--locale", "en", "--randomSeed", "0"});
    EXPECT_EQ(zero.out.find("randomSeed"), std::string::npos) << zero.out;
}

TEST_F(ExecuteCommand, RequestFileIsSentAsReadOrRewritten) {
    // As read: the engine sees the text unchanged and names the offset of its fault.
    dir_.Write("broken.json", "  {\"catId\": }");
    // The path is the first word after the command name, so it is taken as the request file
    // without --json.
    auto raw = Execute({(dir_ / "broken.json").string()});
    EXPECT_EQ(raw.status, 0);
    // The two leading spaces make this work as a check: the brace where a value should be is at
    // offset 12 only if they were sent along. Trimmed text would give 10.
    EXPECT_NE(raw.out.find("\"error\": \"Invalid JSON request: Invalid value. (at offset 12)\""),
              std::string::npos)
        << raw.out;

    // With an option that rewrites it, the tool parses it first.
    auto rewritten = Execute({(dir_ / "broken.json").string(), "--randomSeed", "3"});
    // The tool's own message has no offset, and since the request is dropped, this line is the
    // entire output.
    EXPECT_EQ(rewritten.out, "Error: Invalid JSON request - ignoring request: Invalid value.\n");

    // "--templateDir" replaces the file's root; "--randomSeed 0" is written into a file.
    dir_.Write(
        "request.json",
        R"({"templateDir": "/nowhere", "catId": "hello", "locale": "en", "parameters": {"name": "Bo"}})");
    // The root in the file does not exist, so a successful result proves that the option replaced
    // it. The zero seed must appear here, unlike in a request built from options.
    auto moved = Execute(
        {"--json", (dir_ / "request.json").string(), "--templateDir", root_, "--randomSeed", "0"});
    EXPECT_TRUE(moved.out == HelloResult("a", "Hello Bo", "    \"randomSeed\": 0,\n") ||
                moved.out == HelloResult("b", "Hi Bo", "    \"randomSeed\": 0,\n"))
        << moved.out;
    // The same file without options still fails on its own root, so the file was not changed by
    // the run before.
    auto notMoved = Execute({(dir_ / "request.json").string()});
    EXPECT_NE(notMoved.out.find("Template directory does not exist: /nowhere"), std::string::npos)
        << notMoved.out;
}

TEST_F(ExecuteCommand, VisualCatIdAloneRunsTheVisualCat) {
    auto result = Execute({"--templateDir", root_, "--visualCatId", "Card", "--locale", "en",
                           "--params", R"({"title": "T"})"});
    // A visual result has no locale and no visual_refs member. Its data is JSON text inside a JSON
    // string, hence the doubled escapes.
    EXPECT_EQ(result.out,
              "{\n"
              "    \"status\": \"success\",\n"
              "    \"catId\": \"Card\",\n"
              "    \"requestType\": \"visual\",\n"
              "    \"response\": [\n"
              "        {\n"
              "            \"type\": \"visual\",\n"
              "            \"id\": \"Card\",\n"
              "            \"data\": \"{\\\"title\\\":\\\"T\\\"}\"\n"
              "        }\n"
              "    ]\n"
              "}\n");
    auto both = Execute({"--templateDir", root_, "--catId", "hello", "--visualCatId", "Card",
                         "--locale", "en", "--randomSeed", "1"});
    // rfind with position 0 can match only at the start, so the warning has to be the first thing
    // printed.
    EXPECT_EQ(
        both.out.rfind(
            "Warning: Both --catId and --visualCatId options specified; Ignoring --visualCatId\n",
            0),
        0u)
        << both.out;
    EXPECT_NE(both.out.find("\"catId\": \"hello\""), std::string::npos);
}

TEST_F(ExecuteCommand, ExecuteVisualCatWrapsBothResults) {
    auto with = Execute({"--templateDir", root_, "--catId", "show", "--locale", "en", "--params",
                         R"({"city": "Rome", "n": 4})", "--executeVisualCAT"});
    auto dialog = Execute({"--templateDir", root_, "--catId", "show", "--locale", "en", "--params",
                           R"({"city": "Rome", "n": 4})"});
    // The parameters are laid out as RunVisualFollowUp cuts them from its wrapper object, with
    // eight spaces before members and four before the closing brace, so this run corresponds to
    // the follow-up.
    auto visual =
        Execute({"--templateDir", root_, "--visualCatId", "Card", "--locale", "en", "--params",
                 "{\n        \"title\": \"In Rome\",\n        \"n\": 4\n    }"});
    EXPECT_EQ(with.status, 0);
    // Built from the two separate runs, so the option may add only the wrapper lines. The show CAT
    // refers to two visuals, but a single visualResult is expected.
    EXPECT_EQ(with.out,
              "{ \"dialogResult\":\n" + dialog.out + ", \"visualResult\":\n" + visual.out + "}\n");
    // The equality above would also hold if both visual runs failed in the same way; this makes
    // sure that Card really ran.
    EXPECT_NE(visual.out.find("In Rome"), std::string::npos);

    // Without a city the plain dialog is used, which refers to no visual, so the wrapper closes
    // right after the dialog result.
    auto without = Execute(
        {"--templateDir", root_, "--catId", "show", "--locale", "en", "--executeVisualCAT"});
    auto plain = Execute({"--templateDir", root_, "--catId", "show", "--locale", "en"});
    EXPECT_EQ(without.out, "{ \"dialogResult\":\n" + plain.out + "}\n");
}

TEST_F(ExecuteCommand, RenderDestinationMustExist) {
    // Neither the output path nor its parent no/such exists, so the run stops before the render
    // service is called.
    auto result = Execute({"--templateDir", root_, "--visualCatId", "Card", "--locale", "en",
                           "--params", R"({"title": "T"})", "--renderVisualCat",
                           (dir_ / "no/such/out.png").string(), "--renderDeviceTrain", "T1"});
    EXPECT_EQ(result.status, 0);
    std::string tail =
        "Error: Destination directory doesn't exist: " + (dir_ / "no/such").string() + "\n";
    // An assertion, because with shorter output the subtraction below would wrap around and substr
    // would throw.
    ASSERT_GE(result.out.size(), tail.size());
    // The result is printed before rendering starts, so the error comes after it and only the end
    // is compared.
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
}

TEST_F(ExecuteCommand, DebugSendsEngineLogToStandardOutput) {
    // The destination is missing here too: the message is logged on entry to RenderExecuteResult,
    // and nothing is rendered afterwards.
    auto result = Execute({"--templateDir", root_, "--visualCatId", "Card", "--locale", "en",
                           "--renderVisualCat", (dir_ / "no/out.png").string(),
                           "--renderDeviceTrain", "T1", "--debug"});
    EXPECT_NE(result.out.find("Preparing to render VisualCat..."), std::string::npos) << result.out;
    // The log must move to standard output, not be written to both streams.
    EXPECT_EQ(result.err.find("Preparing"), std::string::npos);
}

TEST_F(ExecuteCommand, RunsOnTheExampleTree) {
    const char* examples = std::getenv("TMPLFORGE_EXAMPLES");
    // Has to stop the test here, as a null pointer must not be turned into a string below.
    ASSERT_NE(examples, nullptr);
    auto result =
        Execute({"--templateDir", examples, "--catId", "weather#forecast", "--locale", "en_GB",
                 "--params", R"({"city": "Paris", "condition": "rainy", "temperature": 17})"});
    EXPECT_NE(result.out.find("\"data\": \"Take an umbrella: rain is expected in Paris.\""),
              std::string::npos)
        << result.out;
}

}  // namespace

// Text of a CAT that is not UTF-8 (in either form) comes out as U+FFFD: the JSON stays valid.
TEST_F(ExecuteCommand, TextThatIsNotUtf8NeverReachesTheOutputRaw) {
    // Three byte sequences: a lone \xe9, which is not valid UTF-8 before a space; \xc3\xa9, a
    // valid character that must come through unchanged; and \xf0\x9f, the start of a four-byte
    // character that is cut off by the tag.
    dir_.Write(
        "Templates/dialog/odd.cat/en.cat.xml",
        "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\" id=\"odd\">\n"
        "  <all><dialog id=\"a\"><content>caf\xe9 \xc3\xa9 \xf0\x9f</content></dialog></all>\n"
        "</cat>\n");
    // The name only labels failures. The first pass reads the XML as written, and the tobinary
    // call at the end of the body prepares the CAT for the second pass.
    for (const char* form : {"xml", "binary"}) {
        auto result = Execute({"--templateDir", root_, "--catId", "odd", "--locale", "en"});
        EXPECT_EQ(result.status, 0) << form;
        // \xef\xbf\xbd is U+FFFD in UTF-8. The two bytes of the cut-off character give one
        // replacement, not two.
        EXPECT_NE(result.out.find("\"data\": \"caf\xef\xbf\xbd \xc3\xa9 \xef\xbf\xbd\""),
                  std::string::npos)
            << form << ": " << result.out;
        // The space belongs to the search: it follows the lone byte in the source text, so a hit
        // would mean that byte was copied raw.
        EXPECT_EQ(result.out.find("\xe9 "), std::string::npos) << form;
        ASSERT_EQ(RunTool({"tobinary", root_ + "/dialog/odd.cat"}).status, 0);
    }
}
