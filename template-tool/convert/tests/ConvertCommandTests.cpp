/*
 * Runs the tool's conversion commands on throwaway template trees and judges each run by its exit
 * status, its printed text and the files it leaves. Nearly every test starts from its own
 * ExampleTree copy, so deleted or damaged files never reach the examples or another test. Within a
 * test the runs build on each other: a later command works on the files an earlier one left, so
 * their order matters. The single-CAT tests pin exact messages, while the tree tests look for
 * particular lines and check that one bad item does not stop the others.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ExampleTree.h"
#include "ToolProcess.h"

namespace {

bool Exists(const std::string& path) {
    return fs::exists(path);
}

// Path relative to the template root. A CAT is a directory, here holding _params.cat, en.cat and
// fr.cat, and each of these names gets .xml or .bin appended for its form.
const std::string kCat = "dialog/weather#forecast.cat";

}  // namespace

TEST(ConvertCommand, OneCatToBinaryAndBack) {
    ExampleTree tree;
    ProcessResult toBinary = RunTool({"tobinary", tree / kCat});
    EXPECT_EQ(toBinary.status, 0) << toBinary.out;
    // The whole output is compared, so any extra line, such as a warning, fails the test. The path
    // is printed exactly as it was passed in.
    EXPECT_EQ(toBinary.out, "Converting " + (tree / kCat) + " to BINARY (delete existing)\n");
    for (const char* name : {"_params.cat", "en.cat", "fr.cat"}) {
        // Each file must exist in one form only: en.cat.bin is there and en.cat.xml is gone,
        // because the default is to delete the source form.
        EXPECT_TRUE(Exists(tree / (kCat + "/" + name + ".bin"))) << name;
        EXPECT_FALSE(Exists(tree / (kCat + "/" + name + ".xml"))) << name;
    }
    ProcessResult toXml = RunTool({"toxml", tree / kCat});
    EXPECT_EQ(toXml.status, 0) << toXml.out;
    EXPECT_EQ(toXml.out, "Converting " + (tree / kCat) + " to XML (delete existing)\n");
    for (const char* name : {"_params.cat", "en.cat", "fr.cat"}) {
        EXPECT_FALSE(Exists(tree / (kCat + "/" + name + ".bin"))) << name;
        EXPECT_TRUE(Exists(tree / (kCat + "/" + name + ".xml"))) << name;
    }
}

TEST(ConvertCommand, PreserveKeepsBothForms) {
    ExampleTree tree;
    // The option follows the path here and still takes effect, which shows in both the message and
    // the files kept.
    ProcessResult result = RunTool({"tobinary", tree / kCat, "--preserve"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Converting " + (tree / kCat) + " to BINARY (preserve existing)\n");
    EXPECT_TRUE(Exists(tree / (kCat + "/en.cat.xml")));
    EXPECT_TRUE(Exists(tree / (kCat + "/en.cat.bin")));
}

// With both forms present, toxml rebuilds the XML file from the binary one and then deletes it.
TEST(ConvertCommand, ToXmlRebuildsFromTheBinaryForm) {
    ExampleTree tree;
    ASSERT_EQ(RunTool({"tobinary", tree / kCat, "--preserve"}).status, 0);
    const std::string before = ReadFile(tree / (kCat + "/en.cat.xml"));
    // Write takes a path below the temporary directory, hence the "templates/" prefix that tree /
    // kCat already includes. The text is not XML, so a conversion that read this file instead of
    // the binary one could not give an equal CAT.
    tree.dir().Write("templates/" + kCat + "/en.cat.xml", "stale, not even XML");
    ProcessResult result = RunTool({"toxml", tree / kCat});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_FALSE(Exists(tree / (kCat + "/en.cat.bin")));
    // The rebuilt file is compared by content with the untouched example through the tool's own
    // diff, since its layout may differ from the example's.
    ProcessResult diff =
        RunTool({"diff", tree / (kCat + "/en.cat.xml"),
                 std::string(std::getenv("CONVERT_EXAMPLES")) + "/" + kCat + "/en.cat.xml"});
    EXPECT_EQ(diff.out, "CAT files are equal.\n");
    EXPECT_NE(before, "");
}

// A source that cannot be loaded leaves the file of the target form alone.
TEST(ConvertCommand, FailedLoadLosesNoFile) {
    ExampleTree tree;
    ASSERT_EQ(RunTool({"tobinary", tree / kCat, "--preserve"}).status, 0);
    const std::string xml = ReadFile(tree / (kCat + "/en.cat.xml"));
    // Only the English binary is damaged, and the XML beside it is still good. A conversion that
    // removed or truncated its target before loading the source would lose that good copy.
    tree.dir().Write("templates/" + kCat + "/en.cat.bin", "PHBN damaged");
    ProcessResult result = RunTool({"toxml", tree / kCat});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Error: unable to load CAT file: " + (tree / kCat) +
                              " (en)  Skipping...\n"),
              std::string::npos)
        << result.out;
    // The target must be unchanged byte for byte, and the unreadable source stays too, so a failed
    // load changes neither form.
    EXPECT_EQ(ReadFile(tree / (kCat + "/en.cat.xml")), xml);
    EXPECT_TRUE(Exists(tree / (kCat + "/en.cat.bin")));
}

// The whole tree to binary and back: every file is back in XML form, with equal content.
TEST(ConvertCommand, TreeRoundTripLeavesEveryFileEqual) {
    ExampleTree tree;
    // The names are held in a sorted set, so the comparison after the round trip does not depend
    // on the order in which the directory is walked.
    const std::set<std::string> before = tree.Files();
    // CATs with visual CATs, type schemas and pattern schemas have separate command words, so all
    // three must run before the whole tree is binary.
    for (const char* word : {"tobinary", "tobinaryschema", "tobinarypatternschema"}) {
        ProcessResult result = RunTool({word, "--templateDir", tree.root()});
        EXPECT_EQ(result.status, 0) << word << result.out;
        // A tree run can end with status 0 although single items failed, so the output is searched
        // for errors as well.
        EXPECT_EQ(result.out.find("Error:"), std::string::npos) << word << result.out;
    }
    // Only the binary forms remain (the metadata directory is not a template form).
    for (const auto& file : tree.Files()) {
        // rfind with position 0 matches only at the start of the string, which makes this a prefix
        // test.
        if (file.rfind("metadata/", 0) == 0) continue;
        // extension() gives the part from the last dot: ".bin" for en.cat.bin, but ".vcatbin" for
        // WeatherCard.vcatbin, where the form is part of the extension itself.
        const std::string ext = fs::path(file).extension().string();
        EXPECT_TRUE(ext == ".bin" || ext == ".vcatbin" || ext == ".patternbin") << file;
    }
    EXPECT_TRUE(Exists(tree / "visual/WeatherCard.vcatbin"));
    EXPECT_TRUE(Exists(tree / "pattern/weather#forecast.patternbin"));
    EXPECT_TRUE(Exists(tree / "schema/dialog.Person.catschema.bin"));
    EXPECT_TRUE(Exists(tree / "schema/Forecast.patternschema.bin"));
    for (const char* word : {"toxml", "toyamlschema", "toyamlpatternschema"}) {
        ProcessResult result = RunTool({word, "--templateDir", tree.root()});
        EXPECT_EQ(result.status, 0) << word << result.out;
        EXPECT_EQ(result.out.find("Error:"), std::string::npos) << word << result.out;
    }
    // Equal sets mean that no file was lost and no binary or temporary file was left over. Content
    // is checked separately below.
    EXPECT_EQ(tree.Files(), before);
    const char* examples = std::getenv("CONVERT_EXAMPLES");
    for (const auto& file : before) {
        // Content is compared for the locale files of the dialog CATs only; parameter files and
        // the other directories are covered by name.
        if (file.rfind("dialog/", 0) != 0 || file.find("_params") != std::string::npos) continue;
        ProcessResult diff = RunTool({"diff", std::string(examples) + "/" + file, tree / file});
        EXPECT_EQ(diff.out, "CAT files are equal.\n") << file;
    }
    // The converted tree executes exactly like the original.
    std::vector<std::string> request = {
        "execute",
        "--catId",
        "weather#forecast",
        "--locale",
        "en_GB",
        "--params",
        R"({"city": "Paris", "condition": "sunny", "temperature": 21})",
        "--randomSeed",
        "7",
        "--templateDir"};
    // The request ends with --templateDir, so each copy is completed by pushing its own root.
    // Everything else, including the random seed, is the same, so a difference in output can come
    // only from the templates.
    auto original = request;
    original.push_back(examples);
    request.push_back(tree.root());
    EXPECT_EQ(RunTool(request).out, RunTool(original).out);
    // The type schema still validates in its converted form.
    ProcessResult validate = RunTool({"validate", "--templateDir", tree.root()});
    EXPECT_EQ(validate.status, 0) << validate.out;
}

TEST(ConvertCommand, SchemasOneFileEachWay) {
    ExampleTree tree;
    const std::string yaml = tree / "schema/dialog.Person.catschema";
    ProcessResult result = RunTool({"tobinaryschema", yaml});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Converting " + yaml + " to BINARY (delete existing)\n");
    EXPECT_FALSE(Exists(yaml));
    // The binary name is the YAML name with .bin appended, and converting back strips it:
    // dialog.Person.catschema.bin gives dialog.Person.catschema.
    result = RunTool({"toyamlschema", yaml + ".bin", "--preserve"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Converting " + yaml + ".bin to YAML (preserve existing)\n");
    EXPECT_TRUE(Exists(yaml));
    EXPECT_TRUE(Exists(yaml + ".bin"));

    const std::string pattern = tree / "schema/Forecast.patternschema";
    result = RunTool({"tobinarypatternschema", pattern});
    EXPECT_EQ(result.status, 0) << result.out;
    result = RunTool({"toyamlpatternschema", pattern + ".bin"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(Exists(pattern));
    EXPECT_FALSE(Exists(pattern + ".bin"));
    // The schema still serves its pattern.
    ProcessResult validate = RunTool(
        {"pattern", "validate", "--templateDir", tree.root(), "--patternId", "weather#forecast"});
    EXPECT_EQ(validate.status, 0) << validate.out;

    tree.dir().Write("templates/schema/broken.catschema.bin", "PHBN\x01\x00\x04garbage");
    // A single file that fails to load gives status 1, unlike a failed item in a tree run, and the
    // error follows the "Converting" line.
    result = RunTool({"toyamlschema", tree / "schema/broken.catschema.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "Converting " + (tree / "schema/broken.catschema.bin") +
                  " to YAML (delete existing)\nError: unable to load CAT schema file: " +
                  (tree / "schema/broken.catschema.bin") + "\n");
}

TEST(ConvertCommand, VisualCatToANamedSecondPath) {
    ExampleTree tree;
    const std::string input = tree / "visual/WeatherCard.vcatxml";
    // The output lies beside the templates directory, not in it, so a result written next to the
    // input would be noticed.
    const std::string output = tree.dir().path().string() + "/Card.vcatbin";
    ProcessResult result = RunTool({"tobinary", input, output});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(Exists(output));
    // Naming an output path does not imply --preserve: the input is still deleted.
    EXPECT_FALSE(Exists(input));
    EXPECT_FALSE(Exists(tree / "visual/WeatherCard.vcatbin"));
    ProcessResult back = RunTool({"toxml", output});
    EXPECT_EQ(back.status, 0) << back.out;
    // Without a second path the result goes next to its input, with the extension replaced:
    // Card.vcatbin becomes Card.vcatxml.
    EXPECT_TRUE(Exists(tree.dir().path().string() + "/Card.vcatxml"));
}

TEST(ConvertCommand, ArgumentRules) {
    ExampleTree tree;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The first three cases expect status 1 with no captured output: no argument, a help option,
    // and a command word in capitals, which is not accepted. An option alone does not count as a
    // path, so "toxml --preserve" reports insufficient arguments. The cases share one tree, and
    // only the last one converts anything.
    const std::vector<Case> cases = {
        {{"toxml"}, 1, ""},
        {{"toxml", "-h"}, 1, ""},
        {{"TOXML", tree / kCat}, 1, ""},
        {{"toxml", "--preserve"},
         1,
         "Error: insufficient arguments specified for tmplforge toxml\n"},
        {{"tobinary", "--missing"},
         1,
         "Error: insufficient arguments specified for tmplforge tobinary\n"},
        {{"toxml", tree / "dialog/none.cat"},
         1,
         "Error: can't find input CAT file: " + (tree / "dialog/none.cat") + "\n"},
        {{"toxml", tree / "visual/None.vcatxml"},
         1,
         "Error: can't find input Visual CAT file: " + (tree / "visual/None.vcatxml") + "\n"},
        // The value of an unknown option stays as the positional argument.
        {{"tobinary", "--unknown", tree / kCat, "--preserve"},
         0,
         "Converting " + (tree / kCat) + " to BINARY (preserve existing)\n"},
    };
    for (const auto& c : cases) {
        ProcessResult result = RunTool(c.args);
        EXPECT_EQ(result.status, c.status) << c.args[0];
        EXPECT_EQ(result.out, c.out) << c.args[0];
    }
}

// A tree whose items fail still ends with status 0, and every failed item says so.
TEST(ConvertCommand, TreeReportsEachFailedItem) {
    ExampleTree tree;
    // An unfinished tag cannot be parsed, so this CAT and the visual one below must fail to load.
    tree.dir().Write("templates/dialog/broken.cat/en.cat.xml", "<cat");
    tree.dir().Write("templates/visual/Broken.vcatxml", "<cat");
    ProcessResult result = RunTool({"tobinary", "--templateDir", tree.root()});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Error: unable to load CAT file: " + (tree / "dialog/broken.cat") +
                              " (en)  Skipping..."),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Error: unable to load Visual CAT file: " +
                              (tree / "visual/Broken.vcatxml")),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(Exists(tree / "dialog/broken.cat/en.cat.xml"));
    // A healthy CAT in the same tree is still converted, so the failures did not end the run.
    EXPECT_TRUE(Exists(tree / "dialog/greeting.cat/en.cat.bin"));
}

// A CAT directory that is a link out of the tree is neither read nor written nor deleted.
TEST(ConvertCommand, TreeConversionSkipsLinksOutOfTheTree) {
    ExampleTree tree;
    const fs::path outside = tree.dir() / "outside/elsewhere.cat";
    // A recursive copy creates the target directory itself but not its parents, so "outside" must
    // exist first.
    fs::create_directories(outside.parent_path());
    fs::copy(tree / kCat, outside, fs::copy_options::recursive);
    fs::create_directory_symlink(outside, tree / "dialog/linked.cat");
    // A link that stays inside the tree is converted as any other directory.
    fs::create_directory_symlink(tree / "dialog/greeting.cat", tree / "dialog/inner.cat");

    ProcessResult r = RunTool({"tobinary", "--templateDir", tree.root()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Error: " + (tree / "dialog/linked.cat") +
                         " is a symbolic link out of the template tree  Skipping...\n"),
              std::string::npos)
        << r.out;
    for (const char* name : {"_params.cat", "en.cat", "fr.cat"}) {
        // The linked directory must look just as it did after the copy: every XML file present and
        // no binary file added.
        EXPECT_TRUE(Exists(outside / (std::string(name) + ".xml"))) << name;
        EXPECT_FALSE(Exists(outside / (std::string(name) + ".bin"))) << name;
    }
    EXPECT_TRUE(Exists(tree / (kCat + "/en.cat.bin")));
    // greeting.cat and inner.cat name the same directory, so its binary file must be there
    // whichever path is handled first.
    EXPECT_TRUE(Exists(tree / "dialog/greeting.cat/en.cat.bin"));
}

// Written back as XML, a large CAT can grow past the 32 MiB the engine loads: the conversion then
// fails and the form it came from stays.
TEST(ConvertCommand, OutputBeyondTheLoadBoundKeepsTheInput) {
    TempDir dir;
    std::string body;
    // Each entry takes 49 bytes plus the digits of its number, about 28.5 million bytes in all.
    // That is some 5 million below the bound of 33,554,432, so output that needs ten more bytes
    // per entry passes it.
    for (int i = 0; i < 520000; ++i) {
        body += "<dialog id=\"d" + std::to_string(i) + "\"><content>a&gt;b</content></dialog>";
    }
    const std::string cat = (dir / "dialog/big.cat").string();
    dir.Write("dialog/big.cat/_params.cat.xml",
              "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" id=\"big\"><parameters/></cat>");
    dir.Write("dialog/big.cat/en.cat.xml",
              "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\" id=\"big\"><first>" +
                  body + "</first></cat>");
    body.clear();
    // The input itself must stay within the bound, or the first conversion would already fail and
    // the test would prove nothing about writing.
    ASSERT_LT(fs::file_size(cat + "/en.cat.xml"), 32u << 20);

    ProcessResult toBinary = RunTool({"tobinary", cat});
    ASSERT_EQ(toBinary.status, 0) << toBinary.out;
    // The XML file has to be gone here, so that its absence at the end shows that the failed
    // conversion left no partial output.
    ASSERT_FALSE(Exists(cat + "/en.cat.xml"));
    const std::string binary = ReadFile(cat + "/en.cat.bin");

    ProcessResult toXml = RunTool({"toxml", cat});
    EXPECT_EQ(toXml.status, 1);
    EXPECT_NE(toXml.out.find("Error: " + cat + "/en.cat.xml: the converted file would take "),
              std::string::npos)
        << toXml.out;
    EXPECT_NE(toXml.out.find("Error: unable to save CAT file: " + cat + " (en)  Skipping...\n"),
              std::string::npos)
        << toXml.out;
    // The binary form is now the only copy of the CAT, so it must survive unchanged.
    EXPECT_EQ(ReadFile(cat + "/en.cat.bin"), binary);
    EXPECT_FALSE(Exists(cat + "/en.cat.xml"));
    EXPECT_TRUE(Exists(cat + "/_params.cat.bin"));
}

// A conversion killed while writing leaves its temporary file; the next one removes it, but not
// the file of a writer that still runs.
TEST(ConvertCommand, ConversionsRemoveStaleTemporaryFiles) {
    ExampleTree tree;
    // The id of a process that has ended: a child that was waited for.
    pid_t gone = fork();
    // _exit ends the child without running exit handlers or flushing buffers copied from the test
    // process, which could print test output twice.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    int status = 0;
    // Until it is waited for, an ended child keeps its process id and could still pass for a
    // running one.
    ASSERT_EQ(waitpid(gone, &status, 0), gone);
    const std::string dir = tree / kCat;
    // The name is the target file, ".tmp-", the writer's process id and six characters, as in
    // en.cat.bin.tmp-4242-Ab12Cd.
    const std::string stale = dir + "/en.cat.bin.tmp-" + std::to_string(gone) + "-Ab12Cd";
    // The test process itself is the running writer: it outlives the tool run, so its id stays in
    // use.
    const std::string live = dir + "/en.cat.bin.tmp-" + std::to_string(getpid()) + "-Ab12Cd";
    // This name also carries the ended id, but its tail is not six characters long, so it must not
    // be taken for a temporary file of the tool.
    const std::string other = dir + "/notes.tmp-" + std::to_string(gone) + "-long-name";
    for (const auto& path : {stale, live, other})
        tree.dir().Write(fs::relative(path, tree.dir().path()), "partial");

    ProcessResult r = RunTool({"tobinary", dir});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(Exists(stale));
    EXPECT_TRUE(Exists(live));
    EXPECT_TRUE(Exists(other));
}
