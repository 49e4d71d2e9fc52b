/*
 * Runs "pattern create" against schemas from the test data and checks the four files it makes:
 * dialog parameters, dialog locale, visual and pattern. Each test gives the tool a fresh temporary
 * directory, then looks at exit status, messages and what is on disk. Create builds the usual
 * command line, while tests that need a missing or odd option call RunTool themselves. The failure
 * tests also pin down how much may be written: nothing after a refused overwrite or a bad option,
 * but the remaining files when one directory can't be made.
 */
#include <gtest/gtest.h>

#include "PatternTestSupport.h"
#include "ToolProcess.h"

namespace {

// FilesOf fills the members by position, so their order must stay the same as in its return
// statement.
struct CreatedFiles {
    std::filesystem::path params, locale, visual, pattern;
};

// For the id "P" this gives dialog/P_Dialog.cat/_params.cat.xml, dialog/P_Dialog.cat/en.cat.xml,
// visual/P_Visual.vcatxml and pattern/P.patternxml. Note that P_Dialog.cat is a directory holding
// two of the files.
CreatedFiles FilesOf(const std::filesystem::path& root, const std::string& id) {
    return {root / "dialog" / (id + "_Dialog.cat") / "_params.cat.xml",
            root / "dialog" / (id + "_Dialog.cat") / "en.cat.xml",
            root / "visual" / (id + "_Visual.vcatxml"), root / "pattern" / (id + ".patternxml")};
}

// Schemas are read from the test data while output goes to root, so the two trees stay apart.
// Extra arguments go at the end, after the complete standard set.
ProcessResult Create(const std::string& schema, const std::filesystem::path& root,
                     const std::string& id, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"pattern",
                                     "create",
                                     "--schema",
                                     schema,
                                     "--templateDir",
                                     root.string(),
                                     "--patternId",
                                     id,
                                     "--schemaTemplateDir",
                                     PatternTestData("data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
}

// Each schema covers a set of layout cases; the four files must match their golden copies.
TEST(PatternCreate, SkeletonFilesMatchGoldenFiles) {
    for (const std::string schema : {"Skeletons", "AllOff"}) {
        SCOPED_TRACE(schema);
        TempDir dir;
        // The "#" checks that an id with punctuation passes unchanged into the file names, as in
        // "My#AllOff_Visual.vcatxml".
        const std::string id = "My#" + schema;
        ProcessResult r = Create(schema, dir.path(), id);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const CreatedFiles f = FilesOf(dir.path(), id);
        // The whole output is compared, so the order of the four messages matters as well as their
        // text.
        EXPECT_EQ(r.out, "Dialog CAT parameters file written to " + f.params.string() +
                             "\nDialog CAT locale file written to " + f.locale.string() +
                             "\nVisual CAT file written to " + f.visual.string() +
                             "\nPattern file written to " + f.pattern.string() + "\n");
        ExpectMatchesGolden(ReadFile(f.params), "create/" + schema + "/_params.cat.xml");
        ExpectMatchesGolden(ReadFile(f.locale), "create/" + schema + "/en.cat.xml");
        ExpectMatchesGolden(ReadFile(f.visual), "create/" + schema + "/visual.vcatxml");
        ExpectMatchesGolden(ReadFile(f.pattern), "create/" + schema + "/pattern.patternxml");
    }
}

TEST(PatternCreate, RefusesToOverwriteAnExistingPatternUnlessAsked) {
    TempDir dir;
    ASSERT_EQ(Create("AllOff", dir.path(), "P").status, 0);
    const CreatedFiles f = FilesOf(dir.path(), "P");
    // A text the tool would not produce itself, so the file's content later tells whether it was
    // replaced.
    dir.Write("pattern/P.patternxml", "hand-written");

    ProcessResult refused = Create("AllOff", dir.path(), "P");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("error: File already exists: " + f.pattern.string() +
                               " (use --overwrite to replace the pattern's files)\n"),
              std::string::npos)
        << refused.out;
    // No "written to" message at all means the check comes before the first of the four files, not
    // just before the pattern file.
    EXPECT_EQ(refused.out.find("written to"), std::string::npos);
    EXPECT_EQ(ReadFile(f.pattern), "hand-written");

    ProcessResult replaced = Create("AllOff", dir.path(), "P", {"--overwrite"});
    EXPECT_EQ(replaced.status, 0) << replaced.out;
    EXPECT_NE(ReadFile(f.pattern), "hand-written");
}

TEST(PatternCreate, ReportsMissingOptionsUnknownSchemasAndBadIds) {
    TempDir dir;
    const std::string data = PatternTestData("data").string();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The first three cases each leave out one required option. A schema name containing a path
    // gets the same answer as an unknown name, while a pattern id containing a path has a message
    // of its own.
    const Case cases[] = {
        {{"pattern", "create", "--templateDir", "x", "--patternId", "P"},
         "error: --schema required for tmplforge pattern create\n"},
        {{"pattern", "create", "--schema", "AllOff", "--patternId", "P"},
         "error: --templateDir required for tmplforge pattern create\n"},
        {{"pattern", "create", "--schema", "AllOff", "--templateDir", dir.path().string()},
         "error: --patternId required for tmplforge pattern create\n"},
        {{"pattern", "create", "--schema", "Nope", "--templateDir", dir.path().string(),
          "--patternId", "P", "--schemaTemplateDir", data},
         "error: Pattern schema does not exist: Nope\n"},
        {{"pattern", "create", "--schema", "../data/schema/AllOff", "--templateDir",
          dir.path().string(), "--patternId", "P", "--schemaTemplateDir", data},
         "error: Pattern schema does not exist: ../data/schema/AllOff\n"},
        {{"pattern", "create", "--schema", "AllOff", "--templateDir", dir.path().string(),
          "--patternId", "../escape", "--schemaTemplateDir", data},
         "error: Invalid pattern id: ../escape\n"},
    };
    for (const auto& c : cases) {
        ProcessResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
    // Most cases name this directory as their target, so a directory made too early, or a file
    // that "../escape" placed one level up from "pattern", would show here.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PatternCreate, SchemaErrorsAreShownWhenTheSchemaCannotBeRead) {
    TempDir dir;
    // The bracket is never closed, so the YAML can't be parsed. The user should see both the
    // parser's message with the file name and the general error after it.
    dir.Write("schema/Bad.patternschema", "name: [unclosed\n");
    ProcessResult r =
        RunTool({"pattern", "create", "--schema", "Bad", "--templateDir", (dir / "out").string(),
                 "--patternId", "P", "--schemaTemplateDir", dir.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Bad.patternschema:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("error: Pattern schema does not exist: Bad\n"), std::string::npos);
}

TEST(PatternCreate, FailsWhenADirectoryCannotBeMade) {
    TempDir dir;
    dir.Write("root/dialog", "a file where the directory should be");
    // A regular file at root/dialog makes it impossible to create P_Dialog.cat below it. Status 1
    // therefore does not mean that nothing was written.
    ProcessResult r = Create("AllOff", dir / "root", "P");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find("Failed to create directory: " + (dir / "root/dialog/P_Dialog.cat").string()),
        std::string::npos)
        << r.out;
    // The other files are still written.
    EXPECT_NE(r.out.find("Pattern file written to"), std::string::npos);
}

}  // namespace
