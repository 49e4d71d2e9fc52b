/*
 * Runs the tool's exclude command as a separate process on a temporary template tree and checks
 * its output, exit status and effect on disk. WriteTree lays out the tree with metadata from
 * Params, and Framed wraps an expected body in the banner lines, so that an equality check covers
 * the entire output. Which CATs are excluded depends on the environment passed in ProcessOptions.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExampleTree.h"
#include "ToolProcess.h"

namespace {

const std::string kBanner(80, '=');

// Gives each name its own entry under the same key, in the order passed; the messages are expected
// in that order too. Names are pasted in unescaped, so they must hold no XML special characters.
std::string Params(const std::vector<std::string>& names) {
    std::string text = "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><metadata>";
    for (const auto& name : names) text += "<entry key=\"excludeIfSet\" value=\"" + name + "\"/>";
    return text + "</metadata></cat>";
}

const std::string kLocale = "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><all/></cat>";

// A tree of three CATs: one excluded by A or B, one by C, one without metadata.
void WriteTree(const TempDir& dir) {
    dir.Write("t/dialog/ab.cat/_params.cat.xml", Params({"NERITH_TEST_A", "NERITH_TEST_B"}));
    dir.Write("t/dialog/ab.cat/en.cat.xml", kLocale);
    dir.Write("t/dialog/c.cat/_params.cat.xml", Params({"NERITH_TEST_C"}));
    dir.Write("t/dialog/c.cat/en.cat.xml", kLocale);
    dir.Write("t/dialog/plain.cat/en.cat.xml", kLocale);
}

// The body brings its own final newline; the newline the frame adds after it then leaves one blank
// line before END.
std::string Framed(const std::string& program, const std::string& body) {
    return kBanner + "\nBEGIN: " + program + "\n\n" + body + "\nEND: " + program + "\n" + kBanner +
           "\n";
}

}  // namespace

TEST(ExcludeCommand, ReportsWithoutDeleting) {
    TempDir dir;
    WriteTree(dir);
    const std::string root = (dir.path() / "t").string();
    ProcessOptions options;
    // Only the second of ab.cat's two names is set, which shows that an unset name does not end
    // the scan and that one set name is enough to exclude.
    options.env = {{"NERITH_TEST_B", "1"}};
    ProcessResult result = RunTool({"exclude", "--templateDir", root}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              Framed(ToolPath(),
                     "Template directory: " + root + "\n\nDelete? false\n\n" + root +
                         "/dialog/ab.cat\n"
                         "\t*** The environment variable 'NERITH_TEST_A' is not defined.  Leaving "
                         "this CAT in place. ***\n"
                         "\t*** The environment variable 'NERITH_TEST_B' is defined.  This CAT "
                         "will be EXCLUDED. ***\n" +
                         root + "/dialog/c.cat\n" +
                         "\t*** The environment variable 'NERITH_TEST_C' is not defined.  "
                         "Leaving this CAT in place. ***\n" +
                         root + "/dialog/plain.cat\n"));
    EXPECT_TRUE(fs::exists(root + "/dialog/ab.cat/en.cat.xml"));
}

TEST(ExcludeCommand, DeletesAndStopsAtTheFirstSetName) {
    TempDir dir;
    WriteTree(dir);
    const std::string root = (dir.path() / "t").string();
    // A link inside the CAT to a directory outside the tree.
    dir.Write("outside/keep.txt", "keep");
    // Deleting ab.cat must remove this link without following it, or outside/keep.txt would be
    // lost.
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "t/dialog/ab.cat/link");
    // A CAT that is itself a link to a CAT outside the tree.
    dir.Write("elsewhere/linked.cat/_params.cat.xml", Params({"NERITH_TEST_A"}));
    dir.Write("elsewhere/linked.cat/en.cat.xml", kLocale);
    fs::create_directory_symlink(dir.path() / "elsewhere/linked.cat",
                                 dir.path() / "t/dialog/linked.cat");
    ProcessOptions options;
    options.env = {{"NERITH_TEST_A", "1"}, {"NERITH_TEST_B", "1"}};
    ProcessResult result = RunTool({"exclude", "--templateDir", root, "--delete"}, options);
    // symlink_status looks at the link itself. A plain exists follows it and would also be false
    // for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/dialog/linked.cat")));
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere/linked.cat/en.cat.xml"));
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(root +
                              "/dialog/ab.cat\n\t*** The environment variable "
                              "'NERITH_TEST_A' is defined.  DELETING this CAT. ***\n" +
                              root + "/dialog/c.cat\n"),
              std::string::npos)
        << result.out;
    // NERITH_TEST_B is set as well, but NERITH_TEST_A has already decided, so the second name must
    // not be reported.
    EXPECT_EQ(result.out.find("NERITH_TEST_B"), std::string::npos);
    EXPECT_FALSE(fs::exists(root + "/dialog/ab.cat"));
    EXPECT_TRUE(fs::exists(root + "/dialog/c.cat"));
    EXPECT_EQ(ReadFile(dir.path() / "outside/keep.txt"), "keep");
}

TEST(ExcludeCommand, FailuresKeepTheBanners) {
    TempDir dir;
    WriteTree(dir);
    dir.Write("t/dialog/broken.cat/en.cat.xml", "<cat");
    const std::string root = (dir.path() / "t").string();
    ProcessResult result = RunTool({"exclude", "--templateDir", root});
    EXPECT_EQ(result.status, 1);
    // The run goes on to c.cat after the CAT that cannot be loaded, though the exit status ends up
    // 1.
    EXPECT_NE(result.out.find(root + "/dialog/broken.cat\n\tError: Failed to load CAT: " + root +
                              "/dialog/broken.cat\n" + root + "/dialog/c.cat\n"),
              std::string::npos)
        << result.out;

    ProcessResult missing = RunTool({"exclude", "--delete"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, Framed(ToolPath(), "Error: No template directory specified.\n"));
    // This path exists but is a file, which covers the second half of the message.
    ProcessResult wrong = RunTool({"exclude", "--templateDir", root + "/dialog/c.cat/en.cat.xml"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out,
              Framed(ToolPath(),
                     "Error: The specified template directory does not exist or is not a "
                     "directory: " +
                         root + "/dialog/c.cat/en.cat.xml\n"));
    // With nothing after the command name even the banners are absent; one option, as in the
    // --delete run above, is enough to get them.
    EXPECT_EQ(RunTool({"exclude"}).out, "");
}
