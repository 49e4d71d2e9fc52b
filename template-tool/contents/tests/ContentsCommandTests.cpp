/*
 * Runs the tool with full argument lists and compares exit status and exact output text. The
 * listing cases read the example templates as they are, while the diff test writes altered copies
 * of one locale file into an ExampleTree and compares them with the original. Expected ids and
 * texts come from those examples, so editing the timer#set CAT means editing the expectations as
 * well.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExampleTree.h"
#include "ToolProcess.h"

// The mixed-case DialogIds checks that case is ignored. The en listing has oneMinute and the fr
// one does not, which shows that each locale is collected on its own.
TEST(ContentsCommand, ListsDialogIdsPerLocale) {
    ProcessResult result =
        RunTool({"contents", "DialogIds", "--templateDir", ExamplesRoot(), "--catId", "timer#set"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "en:\n    askLength\n    labelled\n    oneMinute\n    plain\n"
              "fr:\n    askLength\n    labelled\n    plain\n");
    ProcessResult json = RunTool({"contents", "dialogids", "--templateDir", ExamplesRoot(),
                                  "--catId", "timer#set", "--locale", "fr", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out,
              "{\n    \"fr\": [\n        \"askLength\",\n        \"labelled\",\n        "
              "\"plain\"\n    ]\n}\n");
}

// Usage mistakes give status 1, while a CAT or locale that cannot be found gives 0 with a message;
// either way standard output stays empty.
TEST(ContentsCommand, Failures) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string root = ExamplesRoot();
    const std::vector<Case> cases = {
        {{"contents"}, 1, ""},
        {{"contents", "ids"},
         1,
         "Please specify one of the following contents sub-commands: dialogids\n"},
        {{"contents", "dialogids"},
         1,
         "Error: The option \"--templateDir\" is required\nError: The option \"--catId\" is "
         "required\n"},
        {{"contents", "dialogids", "--templateDir", root},
         1,
         "Error: The option \"--catId\" is required\n"},
        {{"contents", "dialogids", "--templateDir", root, "--catId", "none"},
         0,
         "CAT ID [none] does not exist under template dir [" + root + "] (" + root +
             "/dialog/none.cat)\n"},
        {{"contents", "dialogids", "--templateDir", root, "--catId", "timer#set", "--locale", "de"},
         0,
         "Cannot find CAT locale file: \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProcessResult result = RunTool(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

// Status 0 stands for equal files alone; a difference and a failure both give 1.
TEST(DiffCommand, EqualDifferentAndMissing) {
    ExampleTree tree;
    const std::string original = ExamplesRoot() + "/dialog/timer#set.cat/en.cat.xml";
    std::string text = ReadFile(original);
    // The two paths differ, so the comparison must rest on content.
    ProcessResult same = RunTool({"diff", original, tree / "dialog/timer#set.cat/en.cat.xml"});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "CAT files are equal.\n");

    // A changed dialog, a removed one and a new one.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        // Replaces the first match only; a text that is gone from the example fails here by name
        // instead of in a puzzling diff.
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    std::string changed = replace(text, "For how long?", "How long?");
    // The new id has no counterpart in the original, so the rename counts as one addition and one
    // deletion.
    changed = replace(changed, "id=\"plain\"", "id=\"plainHours\"");
    tree.dir().Write("templates/new.cat.xml", changed);
    ProcessResult diff = RunTool({"diff", original, tree / "new.cat.xml"});
    EXPECT_EQ(diff.status, 1);
    EXPECT_EQ(diff.out,
              "CAT files are different.\n"
              "Dialog added: timer#set#plainHours\n"
              "Dialog changed: timer#set#askLength\n"
              "Dialog deleted: timer#set#plain\n");

    // Differences outside the dialogs list no dialog.
    tree.dir().Write("templates/version.cat.xml",
                     replace(text, "locale=\"en\"", "locale=\"en\" version=\"2.1\""));
    diff = RunTool({"diff", original, tree / "version.cat.xml"});
    EXPECT_EQ(diff.status, 1);
    EXPECT_EQ(diff.out, "CAT files are different.\n");

    tree.dir().Write("templates/bad.cat.xml", "<cat");
    // Both inputs are bad on purpose: the run has to report the two errors together, on standard
    // output.
    diff = RunTool({"diff", tree / "missing.cat.xml", tree / "bad.cat.xml"});
    EXPECT_EQ(diff.status, 1);
    EXPECT_EQ(diff.out, "Error: CAT file not found: " + (tree / "missing.cat.xml") +
                            "\nError: Cannot parse CAT file: " + (tree / "bad.cat.xml") + "\n");
    diff = RunTool({"diff", original});
    EXPECT_EQ(diff.status, 1);
    EXPECT_EQ(diff.out, "Error: insufficient arguments specified for tmplforge diff\n");
}
