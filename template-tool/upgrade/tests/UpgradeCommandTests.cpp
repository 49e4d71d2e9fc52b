/*
 * Runs the upgrade command of the real binary on temporary example trees and checks its messages,
 * its exit status and the files it leaves behind. The first test upgrades a mixed tree of old,
 * current and binary files, then runs the command again and executes a CAT to see that the result
 * lasts and still loads. The second covers files that fail, which leave the status at 0, and bad
 * arguments, which do not.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExampleTree.h"
#include "ToolProcess.h"

namespace {

// Declares version 1.0, older than the rest of the tree, and carries a text that can be searched
// for after the upgrade.
const std::string kOldLocale =
    "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\" version=\"1.0\">\n"
    "  <one><dialog id=\"a\"><content>Old text</content></dialog></one>\n"
    "</cat>\n";

}  // namespace

TEST(UpgradeCommand, UpgradesOldFilesAndSkipsCurrentOnes) {
    ExampleTree tree;
    tree.dir().Write("templates/dialog/old.cat/en.cat.xml", kOldLocale);
    // Already at the target version, so this file has to give the "Skipping" line.
    tree.dir().Write("templates/dialog/old.cat/fr.cat.xml",
                     "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" version=\"2.1\"><all/></cat>");
    // Turns one CAT into binary files so that the upgrade meets both forms. It is an assertion
    // because the expected lines below depend on it.
    ASSERT_EQ(RunTool({"tobinary", tree / "dialog/timer#set.cat"}).status, 0);
    ProcessResult result = RunTool({"upgrade", "--templateDir", tree.root(), "--version", "2.1"});
    EXPECT_EQ(result.status, 0);
    // One line per locale file, in order of path; params files get no line.
    EXPECT_EQ(result.out,
              "Upgraded greeting.cat/en.cat.xml from version 2.0 to version 2.1\n"
              "Upgraded greeting.cat/en_GB.cat.xml from version 2.0 to version 2.1\n"
              "Upgraded greeting.cat/fr.cat.xml from version 2.0 to version 2.1\n"
              "Upgraded old.cat/en.cat.xml from version 1.0 to version 2.1\n"
              "Skipping old.cat/fr.cat.xml - already version 2.1\n"
              "Upgraded timer#set.cat/en.cat.bin from version 2.0 to version 2.1\n"
              "Upgraded timer#set.cat/fr.cat.bin from version 2.0 to version 2.1\n"
              "Upgraded weather#forecast.cat/en.cat.xml from version 2.0 to version 2.1\n"
              "Upgraded weather#forecast.cat/fr.cat.xml from version 2.0 to version 2.1\n");
    // The content is unchanged and the files stay in their forms.
    EXPECT_NE(ReadFile(tree / "dialog/old.cat/en.cat.xml").find("Old text"), std::string::npos);
    // The second run reads what the first one saved, so "already version 2.1" shows that the new
    // version reached the disk. The --catId option keeps the other CATs out of the output.
    ProcessResult again = RunTool(
        {"upgrade", "--templateDir", tree.root(), "--version", "2.1", "--catId", "timer#set"});
    EXPECT_EQ(again.out,
              "Skipping timer#set.cat/en.cat.bin - already version 2.1\n"
              "Skipping timer#set.cat/fr.cat.bin - already version 2.1\n");
    // Finding the text in the output shows that the upgraded file can still be loaded and used.
    ProcessResult execute =
        RunTool({"execute", "--templateDir", tree.root(), "--catId", "old", "--locale", "en"});
    EXPECT_NE(execute.out.find("Old text"), std::string::npos) << execute.out;
}

TEST(UpgradeCommand, FailuresAndArguments) {
    ExampleTree tree;
    // Cut off inside the first tag, so the file cannot be parsed.
    tree.dir().Write("templates/dialog/broken.cat/en.cat.xml", "<cat");
    ProcessResult result =
        RunTool({"upgrade", "--templateDir", tree.root(), "--version", "2.0", "--catId", "broken"});
    // A file that fails is reported on standard output, yet the status stays 0.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Error: Unable to read CAT file from: broken.cat/en.cat.xml\n");
    // A downgrade is refused, file by file.
    tree.dir().Write("templates/dialog/new.cat/en.cat.xml",
                     "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" version=\"2.1\"><all/></cat>");
    result =
        RunTool({"upgrade", "--templateDir", tree.root(), "--version", "1.0", "--catId", "new"});
    EXPECT_EQ(result.out, "Error: Failed to upgrade the CAT file: new.cat/en.cat.xml\n");
    // The refused file must still hold its old version on disk. The "2.0" in the namespace cannot
    // satisfy this search.
    EXPECT_NE(ReadFile(tree / "dialog/new.cat/en.cat.xml").find("2.1"), std::string::npos);

    // Without a value after --version there are five arguments, one short of the minimum, so the
    // usage branch returns false.
    EXPECT_EQ(RunTool({"upgrade", "--templateDir", tree.root(), "--version"}).status, 1);
    ProcessResult missing =
        RunTool({"upgrade", "--templateDir", tree / "nowhere", "--version", "2.0"});
    // A missing directory does fail the run, and its message goes to standard error, leaving
    // standard output empty.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("--templateDir directory does note exist"), std::string::npos);
}
