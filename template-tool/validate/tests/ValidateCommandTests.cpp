/*
 * Runs the validate command as a separate process and compares its exit status and output with
 * exact text. The trees come either from the fixture directory named by an environment variable or
 * from files a test writes into a TempDir. Because whole outputs are compared, the order of the
 * findings is tested along with their wording. Warnings give status 1 just as errors do, unless
 * --errors leaves them out. In the single-CAT tests with --forgel, the output holds the findings
 * alone, without headings or summary lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ToolProcess.h"

namespace {

// getenv returns null when the variable is unset, and a std::string must not be built from null,
// so the root then becomes empty and the path "/good".
std::string Fixture(const std::string& name) {
    const char* root = std::getenv("VALIDATE_FIXTURES");
    return std::string(root ? root : "") + "/" + name;
}

// Replaces "<root>" in the expected text by the tree's path.
std::string WithRoot(const std::string& text, const std::string& root) {
    std::string out;
    // The text is copied character by character, except that a match of the six characters
    // "<root>" is skipped and the path put in its place: with root /t, "<root>/a" becomes "/t/a".
    // compare shortens its range near the end of the text, so a partial match there is no problem.
    // An inserted path is not searched again.
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 6, "<root>") == 0) {
            out += root;
            i += 6;
        } else {
            out += text[i++];
        }
    }
    return out;
}

const char* kLocaleHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\">\n";

TEST(ValidateCommand, GoodTreePassesWithoutDiagnostics) {
    const std::string root = Fixture("good");
    ProcessResult plain = RunTool({"validate", "--templateDir", root});
    EXPECT_EQ(plain.status, 0);
    // Schemas come first, then CATs, then visual CATs, with names and locales in alphabetical
    // order. The output must not depend on the order in which the file system lists directory
    // entries.
    EXPECT_EQ(plain.out,
              "=== Validate Schema: dialog.Forecast.catschema\n"
              "No errors detected for type schema: dialog.Forecast\n"
              "=== Validate Schema: dialog.Location.catschema\n"
              "No errors detected for type schema: dialog.Location\n"
              "=== Validate Schema: dialog.Report.catschema\n"
              "No errors detected for type schema: dialog.Report\n"
              "=== Validate CAT: weather#forecast.cat\n"
              "No validation errors for: weather#forecast (de)\n"
              "No validation errors for: weather#forecast (en)\n"
              "=== Validate Visual CAT: weather#card.vcatxml\n"
              "No validation errors for: weather#card\n");

    // With --forgel a tree without findings prints nothing at all, so an editor has no lines to
    // filter out.
    ProcessResult editor = RunTool({"validate", "--templateDir", root, "--forgel"});
    EXPECT_EQ(editor.status, 0);
    EXPECT_EQ(editor.out, "");
    EXPECT_EQ(editor.err, "");
}

// Every kind of mistake the command finds, one line each, with path and line.
TEST(ValidateCommand, BrokenTreeReportsEveryMistakeWithPathAndLine) {
    const std::string root = Fixture("broken");
    ProcessResult r = RunTool({"validate", "--templateDir", root, "--forgel"});
    EXPECT_EQ(r.status, 1);
    const std::string expected = WithRoot(
        "<root>/schema/dialog.Place.catschema: error: line 1: the type name \"dialog.Spot\" does "
        "not match the file name \"dialog.Place\"\n"
        "<root>/schema/dialog.Place.catschema: error: line 3: unknown type \"strin\" of the "
        "property \"city\"\n"
        "<root>/schema/dialog.Place.catschema: error: line 5: the property \"city\" is defined "
        "more than once\n"
        "<root>/schema/dialog.Place.catschema: error: line 7: a property has no name\n"
        "<root>/dialog/bad#case.cat: warning: Cannot find any locale files in CAT directory\n"
        "<root>/dialog/bad#case.cat/EN.CAT.XML: error: CAT xml or binary file extension is not "
        "lower case\n"
        "<root>/dialog/bad#ids.cat/en.cat.xml:5: error: The dialog id \"same\" is used more than "
        "once (first at line 4)\n"
        "<root>/dialog/bad#ids.cat/en.cat.xml:8: error: The dialog id \"same\" is used more than "
        "once (first at line 4)\n"
        "<root>/dialog/bad#locale.cat/de.cat.xml:2: error: The locale \"en\" does not match the "
        "file name \"de.cat.xml\"\n"
        "<root>/dialog/bad#ns.cat/en.cat.xml: error: failed to load CAT file: bad#ns (en) "
        "[<root>/dialog/bad#ns.cat/en.cat.xml:2: root element must have "
        "xmlns=\"urn:korvane:names:vesk:cat:2.0\", not \"urn:korvane:names:vesk:cat:1.0\"]\n"
        "<root>/dialog/bad#root.cat/en.cat.xml: error: failed to load CAT file: bad#root (en) "
        "[<root>/dialog/bad#root.cat/en.cat.xml:2: root element must be <cat>, not <dialogs>]\n"
        "<root>/dialog/bad#snippet.cat/en.cat.xml:4: error: A dialog with a visual snippet needs "
        "an id\n"
        "<root>/dialog/bad#snippet.cat/en.cat.xml:8: error: Unknown visual CAT \"nothing\"\n"
        "<root>/dialog/bad#vars.cat/en.cat.xml:7: warning: The parameter \"old\" is deprecated: "
        "Use place\n"
        "<root>/dialog/bad#vars.cat/en.cat.xml:7: warning: The property \"region\" of the type "
        "\"dialog.Location\" is deprecated: Use \"country\"\n"
        "<root>/dialog/bad#vars.cat/en.cat.xml:3: warning: Unused variable \"unused\"\n"
        "<root>/dialog/bad#vars.cat/_params.cat.xml:5: error: Unknown type \"numbr\" of the "
        "parameter \"count\"\n"
        "<root>/dialog/bad#vars.cat/en.cat.xml:5: error: Undeclared variable \"who\"\n"
        "<root>/dialog/bad#vars.cat/en.cat.xml:6: error: Undeclared variable \"missing\" in the "
        "condition \"missing == 1\"\n"
        "<root>/dialog/bad#vars.cat/en.cat.xml:6: error: Unknown property \"town\" of the type "
        "\"dialog.Location\" in \"place.town\"\n"
        "<root>/dialog/bad#vars.cat/en.cat.xml:8: error: Unknown phrase \"nowhere\"\n"
        "<root>/dialog/bad#xml.cat/en.cat.xml: error: failed to load CAT file: bad#xml (en) "
        "[<root>/dialog/bad#xml.cat/en.cat.xml:4: malformed XML: Start-end tags mismatch]\n"
        "<root>/dialog/stray.cat.xml: error: CAT xml or binary found outside of .cat file "
        "directory\n"
        "<root>/visual/Other.VCATXML: error: Visual CAT xml or binary file extension is not "
        "lower case\n"
        "<root>/visual/card.vcatxml:7: error: Undeclared variable \"shown\" in the condition "
        "\"shown\"\n"
        "<root>/visual/card.vcatxml:7: error: Undeclared variable \"heading\"\n",
        root);
    EXPECT_EQ(r.out, expected);
}

TEST(ValidateCommand, QuietPrintsNothingAndKeepsTheStatus) {
    for (const char* tree : {"good", "broken"}) {
        SCOPED_TRACE(tree);
        ProcessResult r = RunTool({"validate", "--templateDir", Fixture(tree), "--quiet"});
        // tree is a char pointer, so it is made a std::string to compare the characters and not
        // the addresses.
        EXPECT_EQ(r.status, std::string(tree) == "good" ? 0 : 1);
        EXPECT_EQ(r.out, "");
    }
}

// The same CAT, whose only finding is an unused variable, is validated with and without --errors,
// and the status goes from 1 to 0.
TEST(ValidateCommand, ErrorsOnlyDropsWarningsFromOutputAndResult) {
    TempDir tree;
    tree.Write("dialog/w.cat/en.cat.xml",
               std::string(kLocaleHeader) +
                   "  <variable name=\"spare\">x</variable>\n"
                   "  <all><dialog id=\"a\"><content>Hi</content></dialog></all>\n</cat>\n");
    const std::string root = tree.path().string();
    ProcessResult strict = RunTool({"validate", "--templateDir", root, "--catId", "w", "--forgel"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out,
              root + "/dialog/w.cat/en.cat.xml:3: warning: Unused variable \"spare\"\n");

    // Without --forgel the summary still counts the warning that --errors leaves out, so the
    // reader learns that one exists.
    ProcessResult lenient =
        RunTool({"validate", "--templateDir", root, "--catId", "w", "--errors"});
    EXPECT_EQ(lenient.status, 0);
    EXPECT_EQ(lenient.out,
              "1 validation warning(s) for w (en)\n"
              "No validation errors for: w (en)\n");
}

TEST(ValidateCommand, SingleTargetsAndTheirMessages) {
    TempDir tree;
    // A parameters file alone does not make a locale, so this CAT exists but has nothing to
    // validate.
    tree.Write("dialog/empty.cat/_params.cat.xml",
               "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"/>\n");
    tree.Write("schema/t.catschema", "properties:\n  - name: a\n    type: string\n");
    const std::string root = tree.path().string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The rows go from missing arguments to single targets. An empty CAT is only a warning, so
    // --errors turns its status to 0, but asking for its locale fr is an error. "t.yaml" finds the
    // type t, so an extension on the schema argument is dropped. -h returns 1 and leaves standard
    // output empty.
    const Case cases[] = {
        {{"validate", "x"}, 1, "error: Insufficient arguments specified for tmplforge validate\n"},
        {{"validate", "--catId", "x"}, 1, "error: --templateDir required for tmplforge validate\n"},
        {{"validate", "--templateDir", root, "--catId", "nope"},
         1,
         root + "/dialog/nope.cat: error: CAT does not exist\n"},
        {{"validate", "--templateDir", root, "--catId", "empty"},
         1,
         root + "/dialog/empty.cat: warning: Cannot find any locale files in CAT directory\n"},
        {{"validate", "--templateDir", root, "--catId", "empty", "--errors"}, 0, ""},
        {{"validate", "--templateDir", root, "--catId", "empty", "--locale", "fr"},
         1,
         "error: cannot find CAT file: empty (fr)\n"},
        {{"validate", "--templateDir", root, "--visualCatId", "none"},
         1,
         "error: cannot find CAT file: none\n"},
        {{"validate", "--templateDir", root, "--schema", "t.yaml"},
         0,
         "No errors detected for type schema: t\n"},
        {{"validate", "--templateDir", root, "--schema", "missing"},
         1,
         "error: Cannot find schema for type name: missing\n"},
        {{"validate", "--templateDir", root, "-h"}, 1, ""},
    };
    for (const auto& c : cases) {
        // The arguments are printed with a failure, as otherwise nothing would tell which row it
        // belongs to.
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProcessResult r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ValidateCommand, SourceLocaleIdsAndSnippetCheckOptions) {
    const std::string root = Fixture("good");
    // The ids given on the command line stand for those of the source locale, and each id of the
    // validated file is looked up among them. Only greetingShort is reported, so the list, with a
    // space after its first comma, covers the file's other ids.
    ProcessResult ids =
        RunTool({"validate", "--templateDir", root, "--catId", "weather#forecast", "--locale", "en",
                 "--forgel", "--sourceLocaleDialogIds", "greeting, today,later"});
    EXPECT_EQ(ids.status, 1);
    EXPECT_EQ(ids.out, root +
                           "/dialog/weather#forecast.cat/en.cat.xml:7: error: The dialog id "
                           "\"greetingShort\" is missing from the source locale\n");

    // In the whole-tree test this CAT has two errors, a snippet dialog without an id and an
    // unknown visual CAT. The option turns off both, which leaves status 0.
    const std::string broken = Fixture("broken");
    ProcessResult unchecked = RunTool({"validate", "--templateDir", broken, "--catId",
                                       "bad#snippet", "--noCheckSnippetDialogIds"});
    EXPECT_EQ(unchecked.status, 0);
    EXPECT_EQ(unchecked.out, "No validation errors for: bad#snippet (en)\n");
}

}  // namespace

// Text that is not well-formed XML is an error with its line, not a CAT read as it happens to
// come out of the parser.
TEST(ValidateCommand, DuplicateAttributesAndASecondRootAreErrors) {
    struct Case {
        const char* name;
        std::string text;
        std::string finding;
    };
    const std::vector<Case> cases = {
        {"duplicate",
         std::string(kLocaleHeader) +
             "  <all>\n    <dialog id=\"a\" id=\"b\"><content>Hi</content></dialog>\n"
             "  </all>\n</cat>\n",
         ":4: the attribute \"id\" appears more than once in <dialog>"},
        {"root",
         std::string(kLocaleHeader) +
             "  <all><dialog id=\"a\"><content>Hi</content></dialog></all>\n</cat>\n"
             "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\"/>\n",
         ":5: a second root element <cat>; a document has only one"},
    };
    for (const auto& c : cases) {
        TempDir tree;
        // Each case has its own tree and uses its name as the CAT id, so the name returns in both
        // the path and the message. The sum starts with a std::string because two char pointers
        // cannot be added.
        tree.Write(std::string("dialog/") + c.name + ".cat/en.cat.xml", c.text);
        const std::string root = tree.path().string();
        ProcessResult r =
            RunTool({"validate", "--templateDir", root, "--catId", c.name, "--forgel"});
        EXPECT_EQ(r.status, 1) << c.name;
        const std::string file = root + "/dialog/" + c.name + ".cat/en.cat.xml";
        // The file path appears twice: first without a line for the failed load, then inside the
        // brackets with the line of the cause.
        EXPECT_EQ(r.out, file + ": error: failed to load CAT file: " + c.name + " (en) [" + file +
                             c.finding + "]\n")
            << c.name;
    }
}

TEST(ValidateCommand, TextThatIsNotUtf8IsAnErrorOnItsLine) {
    TempDir tree;
    tree.Write("dialog/w.cat/en.cat.xml",
               std::string(kLocaleHeader) +
                   "  <all>\n"
                   "    <dialog id=\"a\"><content>caf\xe9</content></dialog>\n"
                   "    <dialog id=\"b\"><content>fine \xc3\xa9</content></dialog>\n"
                   "    <dialog id=\"c\"><content>cut \xe2\x82</content></dialog>\n"
                   "  </all>\n</cat>\n");
    const std::string root = tree.path().string();
    ProcessResult r = RunTool({"validate", "--templateDir", root, "--catId", "w", "--forgel"});
    EXPECT_EQ(r.status, 1);
    const std::string file = root + "/dialog/w.cat/en.cat.xml";
    EXPECT_EQ(r.out, file + ":4: error: The line holds text that is not valid UTF-8\n" + file +
                         ":6: error: The line holds text that is not valid UTF-8\n");

    // Converted, the binary form is still reported (without a line: it keeps none).
    ASSERT_EQ(RunTool({"tobinary", root + "/dialog/w.cat"}).status, 0);
    // After the conversion the finding names en.cat.bin. The two bad texts, which gave one error
    // each in XML, become a single error with a count.
    ProcessResult binary = RunTool({"validate", "--templateDir", root, "--catId", "w", "--forgel"});
    EXPECT_EQ(binary.status, 1);
    EXPECT_EQ(binary.out, root +
                              "/dialog/w.cat/en.cat.bin: error: The file holds 2 text(s) that "
                              "are not valid UTF-8\n");
}

// A small CAT can make a great many warnings of one kind: the first hundred are shown, then one
// line says how many more there were.
TEST(ValidateCommand, WarningsOfOneKindAreBounded) {
    std::string text = kLocaleHeader;
    for (int i = 0; i < 250; ++i) {
        text += "  <variable name=\"v" + std::to_string(i) + "\">x</variable>\n";
    }
    text += "  <all><dialog id=\"a\"><content>Hi</content></dialog>\n";
    text += "  <dialog id=\"b\"/></all>\n</cat>\n";
    TempDir tree;
    tree.Write("dialog/w.cat/en.cat.xml", text);
    const std::string root = tree.path().string();
    ProcessResult r = RunTool({"validate", "--templateDir", root, "--catId", "w"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines;
    // Splits the output at newlines and keeps only lines that end in one. end is set in the
    // condition before the body uses it, and at moves past the newline, so an empty line is kept
    // as an empty string.
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(r.out.substr(at, end - at));
    }
    // One summary line, 100 unused variables, one empty dialog, one line about those left out and
    // one closing line make 104.
    ASSERT_EQ(lines.size(), 104u) << r.out;
    // The total counts every warning, shown or not: 250 unused variables and one empty dialog.
    EXPECT_EQ(lines[0], "251 validation warning(s) for w (en)");
    const std::string file = root + "/dialog/w.cat/en.cat.xml";
    size_t unused = 0;
    // The comparison adds 1 for a line that holds the text and 0 otherwise.
    for (const auto& line : lines) unused += line.find(": warning: Unused variable") != line.npos;
    EXPECT_EQ(unused, 100u);
    // The limit applies to each kind separately, so the many unused variables cannot push this
    // warning out.
    EXPECT_NE(r.out.find(file + ":254: warning: The dialog has no content\n"), std::string::npos);
    // 250 found less 100 shown leaves 150, and the first warning of the kind, for v0, serves as
    // the example.
    EXPECT_EQ(lines[102],
              "Warning: 150 more warning(s) like this one left out for w (en): Unused variable "
              "\"v0\"");
    EXPECT_EQ(lines[103], "No validation errors for: w (en)");

    // Warnings alone keep the status at 1 even when --quiet hides them.
    ProcessResult quiet = RunTool({"validate", "--templateDir", root, "--catId", "w", "--quiet"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    // With --forgel added to --errors even the warning count is gone, unlike the plain --errors
    // run in the test of that option.
    ProcessResult errorsOnly =
        RunTool({"validate", "--templateDir", root, "--catId", "w", "--errors", "--forgel"});
    EXPECT_EQ(errorsOnly.status, 0);
    EXPECT_EQ(errorsOnly.out, "");
}
