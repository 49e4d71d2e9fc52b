/*
 * Runs the tool with "pattern validate" and "pattern params" and checks its exit status and
 * printed text. Read-only cases use the shared tree, whose patterns Good, Warned and Broken stand
 * for a clean, a warned and a failing result. Cases that create or convert files work in a
 * TempDir, so the shared tree stays as the other tests expect it. Much of the expected text is
 * compared whole, including order and line numbers, so a change to the test data needs a matching
 * change here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "PatternTestSupport.h"
#include "ToolProcess.h"

namespace {

std::string Tree() {
    return PatternTestData("data/tree").string();
}
// Joined as plain text because the expected output holds the path exactly as the tool prints it:
// the --templateDir argument, then "/pattern/", the id and the extension.
std::string PatternPath(const std::string& id) {
    return Tree() + "/pattern/" + id + ".patternxml";
}

TEST(PatternValidate, CleanPatternPrintsNothingAndSucceeds) {
    for (bool ide : {false, true}) {
        std::vector<std::string> args = {"pattern", "validate",    "--templateDir",
                                         Tree(),    "--patternId", "Good"};
        // With --forgel the tool prints one "path:line: severity: message" line per finding
        // instead of summary blocks. A clean pattern has to stay silent in both forms.
        if (ide) args.push_back("--forgel");
        ProcessResult r = RunTool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
    }
}

// A pattern shipped in the binary form validates like its XML form.
TEST(PatternValidate, BinaryPatternValidatesLikeItsXmlForm) {
    TempDir copy;
    // "tobinary" replaces the XML file with the binary one, as the assertions below show, so it
    // must work on a copy. Run on the shared tree it would take Good.patternxml away from the
    // other tests.
    std::filesystem::copy(Tree(), copy.path(), std::filesystem::copy_options::recursive);
    const std::string root = copy.path().string();
    ASSERT_EQ(RunTool({"tobinary", root + "/pattern/Good.patternxml"}).status, 0);
    ASSERT_TRUE(std::filesystem::exists(root + "/pattern/Good.patternbin"));
    // With the XML file still present, the validation below could pass without reading the binary
    // form.
    ASSERT_FALSE(std::filesystem::exists(root + "/pattern/Good.patternxml"));
    ProcessResult r =
        RunTool({"pattern", "validate", "--templateDir", root, "--patternId", "Good"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(PatternValidate, WarningsOnlyStillFail) {
    ProcessResult r =
        RunTool({"pattern", "validate", "--templateDir", Tree(), "--patternId", "Warned"});
    // A warning alone gives status 1, although the same output also ends with the "No validation
    // errors" line, which speaks of errors alone.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n1 validation warning(s) for " + PatternPath("Warned") +
                         "\nwarning: The pattern id \"Renamed\" differs from its file name "
                         "\"Warned\"\nNo validation errors for: " +
                         PatternPath("Warned") + "\n");
}

TEST(PatternValidate, BrokenPatternIsReportedPerFileWithItsOwnFileFirst) {
    // The second file with findings. Its path is needed in both output forms below.
    const std::string locale = Tree() + "/dialog/Bad_Dialog.cat/en.cat.xml";
    ProcessResult plain =
        RunTool({"pattern", "validate", "--templateDir", Tree(), "--patternId", "Broken"});
    EXPECT_EQ(plain.status, 1);
    // Findings are grouped by file: the four errors of the pattern file come first, then the one
    // warning of the locale file. Only the locale file gets the closing "No validation errors"
    // line, since its block holds no error.
    EXPECT_EQ(plain.out,
              "\n4 validation error(s) for " + PatternPath("Broken") +
                  "\nerror: Required group \"Intro\" is missing"
                  "\nerror: Group \"Unknown\" is not defined by pattern schema \"Search\""
                  "\nerror: Dialog CAT does not exist: Missing_Dialog"
                  "\nerror: Group \"Extra\" is not allowed by pattern schema \"Search\"\n"
                  "\n1 validation warning(s) for " +
                  locale +
                  "\nwarning: No dialog matches \"Bad_Dialog#Nope*\" of pattern \"Broken\""
                  "\nNo validation errors for: " +
                  locale + "\n");

    ProcessResult ide = RunTool(
        {"pattern", "validate", "--templateDir", Tree(), "--patternId", "Broken", "--forgel"});
    EXPECT_EQ(ide.status, 1);
    const std::string p = PatternPath("Broken");
    // The same five findings in another order: the pattern's lines come as 3, 7, 10 and then 2, so
    // the missing group moves from first to last and the list is not sorted by line number. The
    // locale warning has no line number, so its path is followed directly by the severity.
    EXPECT_EQ(ide.out,
              p + ":3: error: Group \"Unknown\" is not defined by pattern schema \"Search\"\n" + p +
                  ":7: error: Dialog CAT does not exist: Missing_Dialog\n" + p +
                  ":10: error: Group \"Extra\" is not allowed by pattern schema \"Search\"\n" + p +
                  ":2: error: Required group \"Intro\" is missing\n" + locale +
                  ": warning: No dialog matches \"Bad_Dialog#Nope*\" of pattern \"Broken\"\n");
}

TEST(PatternValidate, WholeTreeShowsProgressLinesAndAndsTheResults) {
    ProcessResult r = RunTool({"pattern", "validate", "--templateDir", Tree()});
    // Good passes by itself, but one failing pattern is enough to make the whole run fail.
    EXPECT_EQ(r.status, 1);
    for (const char* id : {"Broken", "Good", "Warned"}) {
        // Searching for each progress line leaves the order of the patterns and the findings
        // between them open.
        EXPECT_NE(r.out.find("=== Validate Pattern: " + PatternPath(id) + "\n"), std::string::npos);
    }
    ProcessResult ide = RunTool({"pattern", "validate", "--templateDir", Tree(), "--forgel"});
    // Progress lines would not fit the one-finding-per-line form, so --forgel drops them.
    EXPECT_EQ(ide.out.find("==="), std::string::npos);

    TempDir empty;
    // A directory without patterns has nothing to fail and counts as success.
    EXPECT_EQ(RunTool({"pattern", "validate", "--templateDir", empty.path().string()}).status, 0);
}

TEST(PatternValidate, UnreadablePatternsAndMissingOptions) {
    TempDir dir;
    dir.Write("pattern/Bad.patternxml", "<pattern type=\"Search\"><group></pattern>");
    ProcessResult malformed = RunTool({"pattern", "validate", "--templateDir", dir.path().string(),
                                       "--patternId", "Bad", "--forgel"});
    EXPECT_EQ(malformed.status, 1);
    // Only the location and severity are fixed here; the rest of the message is left open.
    EXPECT_NE(malformed.out.find((dir / "pattern/Bad.patternxml").string() + ":1: error: "),
              std::string::npos)
        << malformed.out;

    ProcessResult missing =
        RunTool({"pattern", "validate", "--templateDir", Tree(), "--patternId", "Nope"});
    EXPECT_EQ(missing.status, 1);
    // A pattern that cannot be found is reported by its id, not by a path, and without a line
    // number.
    EXPECT_EQ(missing.out, "error: failed to load pattern file: Nope\n");

    ProcessResult noRoot = RunTool({"pattern", "validate", "--patternId", "Good"});
    EXPECT_EQ(noRoot.out, "error: --templateDir required for tmplforge pattern validate\n");
}

// What "create" writes is a valid pattern of its schema.
TEST(PatternValidate, NewSkeletonValidatesCleanly) {
    TempDir dir;
    // The schema is the one file put into the directory, which then serves as both the target and
    // the schema source of "create".
    dir.Write("schema/Search.patternschema", ReadFile(Tree() + "/schema/Search.patternschema"));
    ProcessResult created =
        RunTool({"pattern", "create", "--schema", "Search", "--templateDir", dir.path().string(),
                 "--patternId", "Fresh", "--schemaTemplateDir", dir.path().string()});
    // Stops here on failure, because validating a pattern that was not written would only add a
    // misleading second error.
    ASSERT_EQ(created.status, 0) << created.out;
    ProcessResult r = RunTool(
        {"pattern", "validate", "--templateDir", dir.path().string(), "--patternId", "Fresh"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(PatternParams, ListsParametersInTheChosenFormAndReportsConflicts) {
    ProcessResult text = RunTool(
        {"pattern", "params", "--templateDir", Tree(), "--patternId", "Good", "--excludeComputed"});
    EXPECT_EQ(text.status, 0);
    // With computed parameters excluded, only "query" is left, in the default "name: type" form.
    EXPECT_EQ(text.out, "query: string\n");

    // Giving both --json and --xml shows that XML wins. Without --excludeComputed and with
    // --includeSettings the list grows from one name to three, sorted by name.
    ProcessResult settings = RunTool({"pattern", "params", "--templateDir", Tree(), "--patternId",
                                      "Good", "--includeSettings", "--json", "--xml"});
    EXPECT_EQ(settings.out,
              "<parameters>\n  <parameter name=\"maxResults\" type=\"number\"/>\n"
              "  <parameter name=\"query\" type=\"string\"/>\n"
              "  <parameter name=\"resultCount\" type=\"number\"/>\n</parameters>\n");

    ProcessResult conflict =
        RunTool({"pattern", "params", "--templateDir", Tree(), "--patternId", "Broken"});
    // A type conflict is printed as an error but does not change the exit status, unlike the
    // missing option below.
    EXPECT_EQ(conflict.status, 0);
    EXPECT_NE(
        conflict.out.find(Tree() + "/dialog/Bad_Dialog.cat/_params.cat.xml:4: error: The parameter "
                                   "'query' (number) is defined in multiple files with different "
                                   "types\n"),
        std::string::npos)
        << conflict.out;
    // Each side of the conflict is reported, the number definition above and the string definition
    // here.
    EXPECT_NE(conflict.out.find("The parameter 'query' (string)"), std::string::npos);

    ProcessResult missing = RunTool({"pattern", "params", "--templateDir", Tree()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "error: --patternId required for tmplforge pattern params\n");
}

}  // namespace
