/*
 * Runs "pattern tohtml" and checks the pages it writes, its messages and its exit status. The tool
 * puts each page into its working directory under the schema's name, so every test runs it inside
 * a temporary directory and looks for the page there. One schema that can't be loaded fails a run
 * for that schema, but not a run over a whole directory.
 */
#include <gtest/gtest.h>

#include "PatternTestSupport.h"
#include "ToolProcess.h"

namespace {

// PHRASIO_SCHEMA_PATH is set here and not inherited, so the shell the tests are started from has
// no influence on which schemas are found.
ProcessResult ToHtml(const TempDir& cwd, std::vector<std::string> extra) {
    std::vector<std::string> args = {"pattern", "tohtml"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessOptions options;
    options.cwd = cwd.path();
    options.env["PHRASIO_SCHEMA_PATH"] = "";
    return RunTool(args, options);
}

// Each schema covers row and column cases; the page must match its golden copy.
TEST(PatternToHtml, PagesMatchGoldenPages) {
    for (const std::string schema : {"Layout", "Flat"}) {
        SCOPED_TRACE(schema);
        TempDir cwd;
        ProcessResult r = ToHtml(
            cwd, {"--schema", schema, "--schemaTemplateDir", PatternTestData("data").string()});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "Output written to " + schema + ".html\n");
        ExpectMatchesGolden(ReadFile(cwd / (schema + ".html")), "html/" + schema + ".html");
    }
}

TEST(PatternToHtml, SchemaErrorsAreReportedAndThePageIsStillWritten) {
    TempDir cwd;
    ProcessResult r = ToHtml(
        cwd, {"--schema", "Broken", "--schemaTemplateDir", PatternTestData("data").string()});
    EXPECT_EQ(r.status, 0);
    // Problems on two neighbouring lines are both expected, so reading has to go on after the
    // first one.
    EXPECT_NE(r.out.find("Broken.patternschema:4: unknown usage \"Sometimes\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Broken.patternschema:5: unknown key \"colour\""), std::string::npos);
    EXPECT_NE(r.out.find("Output written to Broken.html\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(cwd / "Broken.html"));
}

TEST(PatternToHtml, AllWritesEveryPageOfTheDirectoryAndSucceeds) {
    TempDir cwd;
    TempDir schemas;
    schemas.Write("One.patternschema", "name: One\n");
    schemas.Write("Two.patternschema", "name: Two\n");
    schemas.Write("notes.txt", "not a schema");
    // This schema can't be parsed. With "--all" it is reported and skipped, and the status remains
    // 0, whereas asking for one missing schema gives 1.
    schemas.Write("Bad.patternschema", "groups: [\n");
    ProcessResult r = ToHtml(cwd, {"--all", "--schemaTemplateDir", schemas.path().string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(cwd / "One.html"));
    EXPECT_TRUE(std::filesystem::exists(cwd / "Two.html"));
    EXPECT_NE(r.out.find("error: Pattern schema does not exist: Bad\n"), std::string::npos);
}

TEST(PatternToHtml, FailsForAMissingSchemaOrName) {
    TempDir cwd;
    ProcessResult missing = ToHtml(cwd, {"--schema", "Nope"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "error: Pattern schema does not exist: Nope\n");
    ProcessResult noName = ToHtml(cwd, {"--open"});
    EXPECT_EQ(noName.status, 1);
    EXPECT_EQ(noName.out, "error: --schema required for tmplforge pattern tohtml\n");
}

// "--open" starts "open" from PATH with the page as its only argument.
TEST(PatternToHtml, OpenStartsTheOpenCommandFromPath) {
    TempDir cwd;
    TempDir bin;
    // The script writes each argument followed by "|" into "called", next to itself. A second
    // argument would therefore show up as further text after "Flat.html|".
    const auto script =
        bin.Write("open", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/called\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ProcessOptions options;
    options.cwd = cwd.path();
    // The script's directory comes first, so it is found before a system command of the same name.
    // The other two are there for dirname, which the script calls.
    options.env["PATH"] = bin.path().string() + ":/usr/bin:/bin";
    ProcessResult r = RunTool({"pattern", "tohtml", "--schema", "Flat", "--schemaTemplateDir",
                               PatternTestData("data").string(), "--open"},
                              options);
    EXPECT_EQ(r.status, 0) << r.out;
    // Read as soon as the tool has ended, so the command must have finished by then.
    EXPECT_EQ(ReadFile(bin / "called"), "Flat.html|");
}

}  // namespace
