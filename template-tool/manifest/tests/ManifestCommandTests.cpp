/*
 * Runs the tool as a separate process through RunTool and compares its status and output with
 * exact expected text. Each manifest test works in its own TempDir, passed either with
 * --templateDir or as the first positional argument. Within a test the runs build on each other: a
 * configuration written by one run is what the next --list or --resolve reads, so their order
 * matters. The last test covers a different command and needs no directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ToolProcess.h"

namespace fs = std::filesystem;

TEST(ManifestCommand, WritesListsAndResolvesTheConfiguration) {
    TempDir dir;
    const std::string root = dir.path().string();
    // The distribution holds a space and double quotes, to show that such text survives being
    // stored and read back.
    ProcessResult write = RunTool({"manifest", "--templateDir", root, "--distribution",
                                   "ios \"main\"", "--version", "12", "--minDiffVersion", "10"});
    EXPECT_EQ(write.status, 0) << write.out;
    // The directory as the first positional argument.
    ProcessResult list = RunTool({"manifest", root, "--list"});
    EXPECT_EQ(list.status, 0);
    // The listing puts each value between quotes without escaping the quotes inside it, hence the
    // doubled ones around main.
    EXPECT_EQ(list.out,
              "Distribution: \"ios \"main\"\"\nVersion: \"12\"\n"
              "Minimum Differential Update Version: \"10\"\n");
    // A second write replaces the whole configuration: version 12 comes back as empty text, and
    // the minimum version line is gone from the listing.
    ASSERT_EQ(RunTool({"manifest", root, "--distribution", "tv"}).status, 0);
    EXPECT_EQ(RunTool({"manifest", root, "--list"}).out, "Distribution: \"tv\"\nVersion: \"\"\n");

    // Without a version, the directory resolves to itself.
    EXPECT_EQ(RunTool({"manifest", root, "--resolve"}).out,
              "Resolved template directory: \"" + root + "\"\n");
    ASSERT_EQ(RunTool({"manifest", root, "--distribution", "tv", "--version", "13"}).status, 0);
    // With version 13 configured and a directory Updates/13 present, resolving leads there instead
    // of to the root.
    fs::create_directories(dir.path() / "Updates/13");
    EXPECT_EQ(RunTool({"manifest", root, "--resolve"}).out,
              "Resolved template directory: \"" + root + "/Updates/13\"\n");
}

TEST(ManifestCommand, WritesTheUpdaterManifest) {
    TempDir dir;
    // Only this file and the schema below end up in the manifest. The text file, the dot file and
    // the symbolic link are there to be left out, the link even though its name ends like a
    // template's.
    dir.Write("dialog/a.cat/en.cat.xml", "abc");
    dir.Write("schema/x.catschema", "name: x\n");
    dir.Write("notes.txt", "not a template");
    dir.Write("dialog/.hidden", "x");
    // Creating the link does not need its target to exist, so the test does not depend on that
    // file.
    fs::create_symlink("/etc/hostname", dir.path() / "dialog/link.cat.xml");
    ProcessResult result = RunTool(
        {"manifest", "--templateDir", dir.path().string(), "--distribution", "ios", "--updater"});
    EXPECT_EQ(result.status, 0) << result.out;
    // The comparison is byte for byte, so it also fixes the indentation, the order of the files
    // and the final newline. Sizes count bytes: "abc" gives 3, and "name: x" with its newline
    // gives 8.
    EXPECT_EQ(ReadFile(dir.path() / "UpdaterManifest.json"),
              "{\n    \"distribution\": \"ios\",\n    \"files\": [\n        {\n"
              "            \"path\": \"dialog/a.cat/en.cat.xml\",\n            \"size\": 3,\n"
              "            \"fnv1a64\": \"e16801510db89efd\"\n        },\n        {\n"
              "            \"path\": \"schema/x.catschema\",\n            \"size\": 8,\n"
              "            \"fnv1a64\": \"" +
                  std::string("48621ec9b29c56ec") + "\"\n        }\n    ]\n}\n");
}

TEST(ManifestCommand, Failures) {
    TempDir dir;
    const std::string root = dir.path().string();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // All cases share one directory, and none may leave a configuration in it: the --list case
    // expects a failure because there is nothing to list.
    const std::vector<Case> cases = {
        {{"manifest"}, ""},
        {{"manifest", root, "-h"}, ""},
        {{"manifest", root, "--list"}, ""},
        {{"manifest", root}, "--distribution is required\n"},
        {{"manifest", root, "--updater"}, "--distribution is required\n"},
        {{"manifest", root + "/missing", "--distribution", "ios"}, ""},
    };
    for (const auto& c : cases) {
        // Adds the arguments to a failure message, since the checks below are the same for every
        // case.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProcessResult result = RunTool(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.out);
    }
}

TEST(AssetDeliveryCommand, OnlyValidate) {
    EXPECT_EQ(RunTool({"assetdelivery", "validate"}).status, 0);
    // The word is matched with its letter case, unlike the sub-commands of MetadataCommand, which
    // are lower-cased first.
    EXPECT_EQ(RunTool({"assetdelivery", "VALIDATE"}).status, 1);
    EXPECT_EQ(RunTool({"assetdelivery"}).status, 1);
    EXPECT_EQ(RunTool({"assetdelivery", "validate", "--help"}).status, 1);
    EXPECT_EQ(RunTool({"assetdelivery", "validate"}).out, "");
}
