/*
 * Runs the tool on files in a temporary directory and compares its exit status, its output and the
 * files it leaves. Metadata inputs are mostly written, and some results read back, through the
 * engine's own writer and reader, so a test can look at one sub-command without needing another.
 * Every test starts with a fresh directory, but the runs inside one test share it, and later steps
 * often build on what earlier ones left. The golden-file and example-tree tests also need
 * directories named by environment variables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ToolProcess.h"
#include "phrasio/metadata/DialogMetadataReader.h"
#include "phrasio/metadata/DialogMetadataWriter.h"

namespace fs = std::filesystem;
using namespace vesk::phrasio;

namespace {

using Values = std::vector<DialogMetadataSemanticValue>;

// A phrase is a text with its features, so {{"big", {}}} at a call site means one phrase "big"
// without features.
DialogMetadataSemanticValue Value(const std::string& semanticConcept, const std::string& value,
                                  std::vector<DialogMetadataPhrase> phrases) {
    return DialogMetadataSemanticValue{semanticConcept, value, std::move(phrases)};
}

// An unset variable gives an empty string, because building a std::string from a null pointer is
// undefined behaviour.
std::string EnvPath(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class MetadataCommandTest : public ::testing::Test {
  protected:
    // Runs "tmplforge metadata <args>" on the test's own device root.
    ProcessResult Run(std::vector<std::string> args) {
        // Callers list only the sub-command and its options; the copy taken by value can be
        // changed here.
        args.insert(args.begin(), "metadata");
        ProcessOptions options;
        // Relative arguments such as "t" or "out" resolve inside the test's directory because the
        // tool starts there.
        options.cwd = mDir.path();
        options.env["NERITH_ROOT"] = (mDir / "root").string();
        return RunTool(args, options);
    }

    // Full path of a file in the test's directory. Expected messages need it for template paths,
    // which the tool prints in full even when given as "t"; output, source and config paths are
    // expected just as they were passed.
    std::string P(const std::string& relative) const { return (mDir / relative).string(); }

    // ASSERT_TRUE only compiles in a function returning void, and on failure it leaves this
    // helper, not the calling test. The file lands in, for example, t/metadata/size.dtag/en.json.
    // No directories are made here first, so the helper depends on Save to create them.
    void SaveMetadata(const std::string& templateDir, const std::string& category,
                      const std::string& locale, bool allowUnbounded, const Values& values) {
        DialogMetadataWriter writer;
        writer.SetAllowUnbounded(allowUnbounded);
        for (const auto& value : values) writer.AddSemanticValue(value);
        ASSERT_TRUE(
            writer.Save(P(templateDir + "/" + GetDialogMetadataFilename(category, locale))));
    }

    // The allowUnbounded flag and values of a metadata file; nullopt when it does not load.
    std::optional<std::pair<bool, Values>> LoadMetadata(const std::string& templateDir,
                                                        const std::string& category,
                                                        const std::string& locale) {
        // The reader lives only in this call, so the values are copied out of it rather than
        // returned as pointers.
        DialogMetadataReader reader;
        if (!reader.Load(category,
                         P(templateDir + "/" + GetDialogMetadataFilename(category, locale)))) {
            return std::nullopt;
        }
        // A null pointer marks the end of the values. They keep the order of the file, which the
        // round-trip test compares.
        Values values;
        while (const auto* value = reader.GetNextSemanticValue()) values.push_back(*value);
        return std::make_pair(reader.GetAllowUnbounded(), values);
    }

    // A template tree with two categories, the size category in three locales.
    void MakeTree(const std::string& templateDir, bool allowUnbounded) {
        // "large" is stored as two entries on purpose: the first has one text with two feature
        // sets, the second another text. Printing puts both under one heading, with one line for
        // each entry. The tab in "two\twords" is there to force quoting.
        SaveMetadata(
            templateDir, "size", "en", allowUnbounded,
            {Value("size", "large", {{"large", {{"degree", "2"}}}, {"large", {{"degree", "3"}}}}),
             Value("size", "large", {{"big", {}}}),
             Value("size", "small", {{"small", {{"form", "two\twords"}}}})});
        // The quote mark inside a"b checks that a feature value is printed bare when it holds no
        // white space.
        SaveMetadata(templateDir, "size", "en_US", allowUnbounded,
                     {Value("size", "tiny", {{"teeny", {{"q", "a\"b"}}}})});
        SaveMetadata(templateDir, "size", "fr", allowUnbounded,
                     {Value("size", "large", {{"grand", {}}})});
        SaveMetadata(templateDir, "color", "en", allowUnbounded,
                     {Value("color", "red", {{"red", {}}})});
    }

    TempDir mDir;
};

TEST_F(MetadataCommandTest, PrologueAndSubCommandWords) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::string list =
        "Please specify one of the following metadata sub-commands: codegen, copy, "
        "grammarfeatures, read, write\n";
    // Every row ends with status 1, help included, and a help word counts even where an option's
    // value is expected. The empty strings concern standard output only. "GrammarFeatures" does
    // not bring the list that "nonsense" does, and "READ" reaches the message of read itself, so
    // sub-command words match in any letter case.
    const std::vector<Case> cases = {
        {{}, 1, ""},
        {{"read", "-h"}, 1, ""},
        {{"copy", "--templateDir", "--help"}, 1, ""},
        {{"grammarfeatures", "--templateDir", "x"}, 1, ""},
        {{"GrammarFeatures"}, 1, ""},
        {{"nonsense"}, 1, list},
        {{"READ", "--filename", "missing.json"},
         1,
         "The metadata file does not exist: missing.json\n"},
    };
    for (const auto& c : cases) {
        // Adds the arguments to a failure message, since all the rows share the same two checks.
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProcessResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(MetadataCommandTest, ReadPrintsOneFileInVocSyntax) {
    MakeTree("t", true);
    // Three unusual shapes: an empty value name, a value without phrases, and features given out
    // of alphabetical order with one value containing a blank.
    SaveMetadata("t", "odd", "en", false,
                 {Value("odd", "", {{"first", {}}}), Value("odd", "none", {}),
                  Value("odd", "two", {{"a", {{"x", "1"}, {"b", "with blank"}}}, {"b", {}}})});

    // Two locales are passed, but the expected text holds en.json alone: read prints one file, for
    // the first locale.
    ProcessResult r = Run(
        {"read", "--templateDir", "t", "--category", "size", "--locale", "en", "--locale", "fr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "; en.json (allowUnbounded = true)\n"
              "\nlarge\n"
              "    large [d; degree=2]    large [d; degree=3]\n"
              "    big [d]\n"
              "\nsmall\n"
              "    small [d; form=\"two\twords\"]\n");

    // A file name given directly stands in for the template directory and locale.
    r = Run({"Read", "--filename", P("t/metadata/odd.dtag/en.json"), "--category", "odd"});
    EXPECT_EQ(r.status, 0);
    // The empty value gets no heading, so its phrase follows the header line directly. "none" has
    // a heading and then an empty line where its phrases would be. Features come out sorted by
    // name, b before x, and only the value with a blank is quoted.
    EXPECT_EQ(r.out,
              "; en.json (allowUnbounded = false)\n"
              "    first [d]\n"
              "\nnone\n"
              "\n"
              "\ntwo\n"
              "    a [d; b=\"with blank\", x=1]    b [d]\n");

    r = Run({"read", "--templateDir", "t", "--category", "size", "--locale", "en_US"});
    EXPECT_EQ(r.out, "; en_US.json (allowUnbounded = true)\n\ntiny\n    teeny [d; q=a\"b]\n");

    // The file exists but does not parse, which gives a different message from a missing file.
    mDir.Write("t/metadata/bad.dtag/en.json", "{ not json");
    r = Run({"read", "--templateDir", "t", "--category", "bad", "--locale", "en"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed to read file: " + P("t/metadata/bad.dtag/en.json") + "\n");

    // Without a locale the file name is built from an empty one, so the path ends in "/.json" and
    // is reported as missing.
    r = Run({"read", "--templateDir", "t", "--category", "size"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The metadata file does not exist: " + P("t/metadata/size.dtag/.json") + "\n");
}

TEST_F(MetadataCommandTest, CopyExportsEveryFileAsVoc) {
    MakeTree("t", true);
    ProcessResult r = Run({"copy", "--templateDir", "t", "--outputDir", "out"});
    EXPECT_EQ(r.status, 0);
    // The output is ordered by category and then locale, although the tree was created with size
    // first. A locale with a region becomes a nested lower-case directory: en_US is written to
    // en/us.
    EXPECT_EQ(r.out,
              "Wrote out/color/en/color.voc\n"
              "Wrote out/size/en/size.voc\n"
              "Wrote out/size/en/us/size.voc\n"
              "Wrote out/size/fr/size.voc\n");
    EXPECT_EQ(ReadFile(mDir / "out/size/en/us/size.voc"), "\ntiny\n    teeny [d; q=a\"b]\n");
    // The exported text equals what read prints minus its first line, so the header is cut off by
    // its length before comparing. The allowUnbounded flag appears only in that header, and
    // therefore not in the VOC file.
    EXPECT_EQ(ReadFile(mDir / "out/size/en/size.voc"),
              Run({"read", "--templateDir", "t", "--category", "size", "--locale", "en"})
                  .out.substr(std::string("; en.json (allowUnbounded = true)\n").size()));

    r = Run({"copy", "--templateDir", "t", "--outputDir", "only", "--category", "color"});
    EXPECT_EQ(r.out, "Wrote only/color/en/color.voc\n");

    // One unreadable file is reported but does not fail the copy: the status stays 0.
    mDir.Write("t/metadata/size.dtag/de.json", "broken");
    r = Run({"copy", "--templateDir", "t", "--outputDir", "again", "--category", "size"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Failed to read file: " + P("t/metadata/size.dtag/de.json") + "\n"),
              std::string::npos);

    // A category named in the configuration does not count as metadata; copy looks for the
    // metadata files themselves.
    fs::create_directories(mDir / "empty/metadata");
    mDir.Write("empty/metadata/dialog-metadata.yaml", "categories: [a]\n");
    r = Run({"copy", "--templateDir", "empty", "--outputDir", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No dialog metadata found to copy.\n");
    // A template directory that does not exist gives copy the same message as an empty one,
    // whereas write and codegen report it as an error.
    r = Run({"copy", "--templateDir", "nowhere", "--outputDir", "out"});
    EXPECT_EQ(r.out, "No dialog metadata found to copy.\n");

    // Unlike having nothing to copy, leaving out a required option ends with status 1.
    r = Run({"copy", "--outputDir", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "No template directory specified. Try --templateDir.\n");
    r = Run({"copy", "--templateDir", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "No output directory specified. Try --outputDir.\n");
}

TEST_F(MetadataCommandTest, CopyThenWriteReproducesTheMetadata) {
    // The flag has to be true here. VOC text does not carry it, and write sets it to true when it
    // works from a source directory without a configuration, so a tree saved with false would not
    // compare equal.
    MakeTree("t", true);
    ASSERT_EQ(Run({"copy", "--templateDir", "t", "--outputDir", "voc"}).status, 0);
    // The target must exist before write runs, because write rejects a missing template directory.
    fs::create_directories(mDir / "t2");
    ProcessResult r = Run({"write", "--templateDir", "t2", "--sourceDir", "voc"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& [category, locale] : std::vector<std::pair<std::string, std::string>>{
             {"size", "en"}, {"size", "en_US"}, {"size", "fr"}, {"color", "en"}}) {
        // Equality covers the flag, the order of the values and how phrases are split among them.
        // The two "large" entries must come back as two, so each phrase line of the VOC file has
        // to become its own entry.
        SCOPED_TRACE(category + " " + locale);
        auto original = LoadMetadata("t", category, locale);
        auto rebuilt = LoadMetadata("t2", category, locale);
        // Both optionals must hold a value before they are dereferenced below.
        ASSERT_TRUE(original && rebuilt);
        EXPECT_EQ(*rebuilt, *original);
    }
}

// Each case is one category of one source tree, written in one run and read back.
TEST_F(MetadataCommandTest, VocParseTable) {
    struct Case {
        std::string category;
        std::string voc;
        std::string printed;
    };
    // Expected text is what read prints after its header. In "early" and "hash" the phrase ends up
    // under the empty value: no value came before it, or a # line that is no include ended "v". In
    // "groups" two [d] groups on one line give two phrases, while [x] and the unclosed group give
    // none. In "features" commas and semicolons both separate, [default] equals [d], and of "a,
    // b=c=d, e=f" only e=f has exactly one equals sign and is kept. In "incl" the value "v"
    // resumes after the included file.
    const std::vector<Case> cases = {
        {"values", "; header comment\nsizes ; all\n  s [d]\nbig [x]\n  b [d]\n",
         "\nsizes\n    s [d]\n\nbig\n    b [d]\n"},
        {"early", "    first [d]\nlater\n    l [d]\n", "    first [d]\n\nlater\n    l [d]\n"},
        {"hash", "v\n#not an include\n    x [d]\n", "    x [d]\n"},
        {"groups", "v\n    large [d; degree=2] [d; degree=3]\n    y [x]\n    z [d\n",
         "\nv\n    large [d; degree=2]    large [d; degree=3]\n\n"},
        {"texts", "v\n    a\\b [d]\n    big {informal} [d]\n    c ;note [d]\n",
         "\nv\n    ab [d]\n    big  [d]\n    c  [d]\n"},
        {"features",
         "v\n    p [d; tense=past, form=two words]\n    q [d;tense=past;form=two words]\n"
         "    r [d; tense=past, form=\"two words\"]\n    s [default]\n    t [d; a, b=c=d, e=f]\n",
         "\nv\n    p [d; form=\"two words\", tense=past]\n"
         "    q [d; form=\"two words\", tense=past]\n"
         "    r [d; form=\"two words\", tense=past]\n    s [d]\n    t [d; e=f]\n"},
        {"crlf", "v\r\n    x [d]\r\n", "\nv\n    x [d]\n"},
        {"incl", "v\n    a [d]\n#INCLUDE ../../shared/en/shared.voc [note]\n    b [d]\n",
         "\nv\n    a [d]\n\nw\n    s [d]\n\nv\n    b [d]\n"},
        // Parsed after "incl" in the same locale: the shared file is not read again.
        {"incm", "v\n#INCLUDE ../../shared/en/shared.voc\n    c [d]\n", "\nv\n    c [d]\n"},
        {"self",
         "v\n    a [d]\n#INCLUDE self.voc\n#INCLUDE ./self.voc\n#INCLUDE ../en/./self.voc\n",
         "\nv\n    a [d]\n"},
    };
    // Write looks for a source at category/locale/category.voc, and the include paths in the table
    // count on this depth: from src/incl/en, "../../shared/en" leads to src/shared/en.
    for (const Case& c : cases)
        mDir.Write("src/" + c.category + "/en/" + c.category + ".voc", c.voc);
    fs::create_directories(mDir / "t");
    // Only the listed categories: "shared" is a directory of the source root too, so name it.
    mDir.Write("src/shared/en/shared.voc", "w\n    s [d]\n");

    // One run handles all the cases, which "incm" depends on: it sees the shared file as already
    // read only because "incl" was parsed earlier in the same process.
    ProcessResult r = Run({"write", "--templateDir", "t", "--sourceDir", "src", "--locale", "en"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        ProcessResult read =
            Run({"read", "--templateDir", "t", "--category", c.category, "--locale", "en"});
        ASSERT_EQ(read.status, 0);
        // There is no configuration in "t", so the flag in the header is true for every category.
        EXPECT_EQ(read.out, "; en.json (allowUnbounded = true)\n" + c.printed);
    }
}

TEST_F(MetadataCommandTest, WriteFromConfigurationWithAssistantSources) {
    fs::create_directories(mDir / "t/metadata");
    // The two ways to write a category: a bare name leaves allowUnbounded false, a mapping can set
    // it. The third name would leave the metadata directory if it were used in a path.
    mDir.Write("t/metadata/dialog-metadata.yaml",
               "categories:\n  - color\n  - size:\n      allowUnbounded: true\n"
               "  - ../evil\nlocales: [en, en_US]\n");
    // An assistant directory has two data roots. Size is placed under one and color under the
    // other, so both must be searched.
    const std::string nl = "a/product/assistant/nl/src/main/filesystem/data/nl/vesk/voc/";
    const std::string ontology =
        "a/product/assistant/ontology/src/main/filesystem/data/nl/vesk/voc/";
    mDir.Write(nl + "size/en/size.voc", "large\n    large [d]\n");
    mDir.Write(nl + "size/en/us/size.voc", "tiny\n    teeny [d]\n");
    mDir.Write(ontology + "color/en/color.voc", "red\n    red [d]\n");
    // What "../evil" would resolve to, so that only the name check keeps it out.
    fs::create_directories(mDir / (nl + "../evil/en"));
    mDir.Write(nl + "../evil/evil.voc", "bad\n    bad [d]\n");

    ProcessResult r = Run({"write", "--templateDir", "t", "--assistantDir", "a"});
    EXPECT_EQ(r.status, 0);
    // The outer loop runs over locales and the inner one over categories in configuration order.
    // The line for color in en_US is printed even though no source is found for it.
    EXPECT_EQ(r.out,
              "Category color for locale en\nCategory size for locale en\n"
              "Category color for locale en_US\nCategory size for locale en_US\n");
    // A missing source and a rejected name are only logged to standard error; the status above
    // stays 0.
    EXPECT_NE(r.err.find("No VOC data found for 'color' in locale 'en_US'"), std::string::npos);
    EXPECT_NE(r.err.find("Invalid category name, skipped: ../evil"), std::string::npos);
    // The flags follow the configuration: true for size, false for color.
    EXPECT_EQ(LoadMetadata("t", "size", "en"),
              std::make_pair(true, Values{Value("size", "large", {{"large", {}}})}));
    EXPECT_EQ(LoadMetadata("t", "size", "en_US"),
              std::make_pair(true, Values{Value("size", "tiny", {{"teeny", {}}})}));
    EXPECT_EQ(LoadMetadata("t", "color", "en"),
              std::make_pair(false, Values{Value("color", "red", {{"red", {}}})}));
    // No source for color in en_US: no file is made for it; the unsafe name wrote nothing.
    EXPECT_FALSE(fs::exists(mDir / "t/metadata/color.dtag/en_US.json"));
    // This is where the unsafe name would have landed: t/metadata/../evil.dtag is t/evil.dtag.
    EXPECT_FALSE(fs::exists(mDir / "t/evil.dtag"));

    // Given locales win over the configuration's; --allLocales finds them in the sources.
    r = Run({"write", "--templateDir", "t", "--assistantDir", "a", "--locale", "en_US",
             "--category", "size"});
    EXPECT_EQ(r.out,
              "Processing only the specified category: size\nCategory size for locale en_US\n");
    // With both options present the given "fr" is dropped, and the locales found under size, en
    // and en_US, are used instead.
    r = Run({"write", "--templateDir", "t", "--assistantDir", "a", "--locale", "fr", "--allLocales",
             "--category", "size"});
    EXPECT_EQ(r.out,
              "Processing only the specified category: size\nCategory size for locale en\n"
              "Category size for locale en_US\n");
}

TEST_F(MetadataCommandTest, WriteFromSourceDirectory) {
    mDir.Write("src/size/en/size.voc", "large\n    large [d]\n");
    // The directory pair en/gb is read as the locale en_GB.
    mDir.Write("src/size/en/gb/size.voc", "large\n    big [d]\n");
    mDir.Write("src/size/fr/size.voc", "large\n    grand [d]\n");
    // A plain file in the source root must be passed over without a message.
    mDir.Write("src/notes.txt", "not a category");
    fs::create_directories(mDir / "t");
    // With no configuration in "t", both the categories and the locales come from the directories
    // below "src".
    ProcessResult r = Run({"write", "--templateDir", "t", "--sourceDir", "src"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Category size for locale en\nCategory size for locale en_GB\n"
              "Category size for locale fr\n");
    EXPECT_EQ(LoadMetadata("t", "size", "en_GB"),
              std::make_pair(true, Values{Value("size", "large", {{"big", {}}})}));
    EXPECT_TRUE(fs::exists(mDir / "t/metadata/size.dtag/fr.json"));

    // Run again over that output, one file changed since: only that one is written anew (a new
    // file renamed over it), with the text it had.
    const auto inodeOf = [](const fs::path& path) {
        // EXPECT_EQ is used because the lambda returns a value, which rules out ASSERT_EQ.
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_ino;
    };
    const fs::path en = mDir / "t/metadata/size.dtag/en.json";
    const fs::path gb = mDir / "t/metadata/size.dtag/en_GB.json";
    const ino_t enBefore = inodeOf(en);
    // Taken before the extra blank is appended, so it holds the text that the next run has to
    // restore.
    const std::string gbText = ReadFile(gb);
    { std::ofstream(gb, std::ios::app) << " "; }
    // Appending changes the file in place and keeps its inode. A different number after the run
    // can then only come from replacing the file.
    const ino_t gbBefore = inodeOf(gb);
    r = Run({"write", "--templateDir", "t", "--sourceDir", "src"});
    EXPECT_EQ(r.status, 0);
    // An unchanged inode shows that en.json was not replaced, which comparing its text could not
    // tell, since a rewrite would give the same text.
    EXPECT_EQ(inodeOf(en), enBefore);
    EXPECT_NE(inodeOf(gb), gbBefore);
    EXPECT_EQ(ReadFile(gb), gbText);

    // The file for fr is already up to date, yet its category line and the verbose listing of its
    // values are still printed.
    r = Run({"write", "--templateDir", "t", "--sourceDir", "src", "--locale", "fr", "--verbose"});
    EXPECT_EQ(r.out,
              "Category size for locale fr\n"
              "{concept: size, value: large, phrases: [\"grand\" {}]}\n");

    // A source directory without categories counts as success and prints nothing.
    fs::create_directories(mDir / "none");
    r = Run({"write", "--templateDir", "t", "--sourceDir", "none"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(MetadataCommandTest, WriteKeepsMetadataWithoutSourceAndReportsFailedSaves) {
    // This file has no matching source later on. It must survive byte for byte rather than be
    // emptied or removed.
    SaveMetadata("t", "size", "en", true, {Value("size", "large", {{"large", {}}})});
    const std::string before = ReadFile(mDir / "t/metadata/size.dtag/en.json");
    fs::create_directories(mDir / "src/size/en");  // the category exists, its VOC file does not
    ProcessResult r = Run({"write", "--templateDir", "t", "--sourceDir", "src", "--locale", "en"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(mDir / "t/metadata/size.dtag/en.json"), before);

    mDir.Write("src/color/en/color.voc", "red\n    red [d]\n");
    // A plain file where a directory is needed makes the save fail whatever permissions the test
    // runs with.
    mDir.Write("t/metadata/color.dtag", "a file where the category directory belongs");
    r = Run({"write", "--templateDir", "t", "--sourceDir", "src", "--locale", "en"});
    // The failed save sets the final status but does not stop the run: size is still handled after
    // color.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Category color for locale en\nError: Failed to save metadata file: " +
                         P("t/metadata/color.dtag/en.json") + "\nCategory size for locale en\n");

    // A locale becomes part of file paths, so one with path separators is refused. No category
    // line is printed, which shows the check comes before any category is handled.
    r = Run({"write", "--templateDir", "t", "--sourceDir", "src", "--locale", "../../x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Invalid locale: ../../x\n");
}

TEST_F(MetadataCommandTest, WriteOptionErrors) {
    // These directories exist so that a row fails at the check it is meant for and not at an
    // earlier one.
    fs::create_directories(mDir / "t");
    fs::create_directories(mDir / "a");
    fs::create_directories(mDir / "src/size");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // An option given as the last word without a value has its own message, different from the one
    // for a missing option. With --assistantDir the categories come from the configuration, which
    // "t" lacks; with --sourceDir they come from the directories, and "src" holds only size, so
    // "color" is not found.
    const std::vector<Case> cases = {
        {{"write", "--sourceDir", "src"}, "No --templateDir specified\n"},
        {{"write", "--templateDir", "missing", "--sourceDir", "src"},
         "The --templateDir directory does not exist: " + P("missing") + "\n"},
        {{"write", "--templateDir", "t"},
         "No source dir specified: --sourceDir or --assistantDir\n"},
        {{"write", "--templateDir", "t", "--sourceDir"},
         "Source specified, but no --sourceDir specified\n"},
        {{"write", "--templateDir", "t", "--assistantDir"},
         "Assistant source specified, but no --assistantDir specified\n"},
        {{"write", "--templateDir", "t", "--assistantDir", "nope"},
         "The --assistantDir directory does not exist: nope\n"},
        {{"write", "--templateDir", "t", "--sourceDir", "nope"},
         "The --sourceDir directory does not exist: nope\n"},
        {{"write", "--templateDir", "t", "--assistantDir", "a"},
         "No categories defined in config file\n"},
        {{"write", "--templateDir", "t", "--sourceDir", "src", "--category", "color"},
         "Error: Specified category 'color' not found in config file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProcessResult r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(MetadataCommandTest, CodegenMatchesGoldenFiles) {
    fs::create_directories(mDir / "t/metadata");
    // The order here, size, color, empty, is the order in which codegen reads and writes below.
    mDir.Write("t/metadata/dialog-metadata.yaml", "categories: [size, color, empty]\n");
    // Value names that are hard to turn into code: an empty one, a repeated one, a leading digit,
    // an apostrophe, a dot, blanks, and quotes with a backslash.
    SaveMetadata("t", "size", "en", false,
                 {Value("size", "", {{"any", {}}}), Value("size", "2x-large", {{"huge", {}}}),
                  Value("size", "2x-large", {{"enormous", {}}}), Value("size", "o'clock", {}),
                  Value("size", "3.5", {}), Value("size", "extra big", {}),
                  Value("size", "say \"hi\" \\ there", {})});
    // Codegen reads the English file only, so this value must not show up; the expected output
    // names no fr.json.
    SaveMetadata("t", "size", "fr", false, {Value("size", "ignored", {})});
    SaveMetadata("t", "color", "en", false,
                 {Value("color", "red", {}), Value("color", "light blue", {})});
    SaveMetadata("t", "empty", "en", false, {});
    // Size sets its own enum name and thus the file name ItemSize.tarnix; color sets none and
    // falls back to ColorSemantic. The unknown key "owner" brings a warning without failing the
    // run, while "other" inside the lint settings is passed over without one.
    mDir.Write("codegen.yaml",
               "enums:\n"
               "  size:\n"
               "    name: ItemSize\n"
               "    cases:\n"
               "      extra big: very big\n"
               "      3.5: three and a half\n"
               "      'say \"hi\" \\ there': greeting\n"
               "    tarnixlintWarnings:\n"
               "      disable: identifier_name\n"
               "    owner: nobody\n"
               "  color:\n"
               "    tarnixlintWarnings:\n"
               "      disable: type_name\n"
               "      other: ignored\n");
    fs::create_directories(mDir / "none");
    fs::create_directories(mDir / "upper");
    const std::string golden = EnvPath("METADATA_GOLDEN_DIR");

    ProcessResult r =
        Run({"codegen", "--templateDir", "t", "--outputDir", "none", "--config", "codegen.yaml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        "Generate code for metadata\n\tOutput directory: none\n\tTemplate directory: " + P("t") +
            "\n\tCategory: (All)\n\tConfig file: codegen.yaml\n"
            "\tTarnix case style: none\n"
            "Warning: Invalid data in YAML file: owner\n"
            "\nRead metadata file: " +
            P("t/metadata/size.dtag/en.json") +
            "\nWrite Tarnix enum: none/ItemSize.tarnix\n"
            "\nRead metadata file: " +
            P("t/metadata/color.dtag/en.json") +
            "\nWrite Tarnix enum: none/ColorSemantic.tarnix\n"
            "\nRead metadata file: " +
            P("t/metadata/empty.dtag/en.json") +
            "\nWrite Tarnix enum: none/EmptySemantic.tarnix\n\n");
    // Generated files are compared in full, so any change to the layout of the code needs new
    // golden files.
    EXPECT_EQ(ReadFile(mDir / "none/ItemSize.tarnix"), ReadFile(golden + "/ItemSize.tarnix"));
    EXPECT_EQ(ReadFile(mDir / "none/ColorSemantic.tarnix"),
              ReadFile(golden + "/ColorSemantic.tarnix"));
    EXPECT_EQ(ReadFile(mDir / "none/EmptySemantic.tarnix"),
              ReadFile(golden + "/EmptySemantic.tarnix"));

    // This run has no config file, so the enum gets its default name SizeSemantic. It writes to
    // its own directory, which keeps the files of the first run out of the checks below. The style
    // word is lower-cased before use: "Upper" is reported as "upper".
    r = Run({"codegen", "--templateDir", "t", "--outputDir", "upper", "--category", "size",
             "--tarnixCaseStyle", "Upper"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\tCategory: size\n\tConfig file: (None)\n\tTarnix case style: upper\n"),
              std::string::npos);
    EXPECT_EQ(ReadFile(mDir / "upper/SizeSemantic.tarnix"),
              ReadFile(golden + "/SizeSemantic.upper.tarnix"));
    EXPECT_FALSE(fs::exists(mDir / "upper/ColorSemantic.tarnix"));
}

TEST_F(MetadataCommandTest, CodegenErrors) {
    fs::create_directories(mDir / "t/metadata");
    fs::create_directories(mDir / "out");
    mDir.Write("t/metadata/dialog-metadata.yaml", "categories: [size, color]\n");
    // Only size gets a metadata file, so a run for color passes the configuration check and then
    // fails on the missing file.
    SaveMetadata("t", "size", "en", false, {Value("size", "large", {})});
    mDir.Write("evil.yaml", "enums:\n  size:\n    name: ../Escaped\n");
    mDir.Write("bad.yaml", "enums: [unclosed\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;  // the whole output, or its start when it ends in "..."
    };
    // Rows ending in "..." fail only after the settings have been printed. The others stop before
    // that, so their single error line is the entire output. "out" serves as a template directory
    // that exists but has no configuration.
    const std::vector<Case> cases = {
        {{"codegen", "--outputDir", "out"},
         "Error: No template directory specified. Try --templateDir.\n"},
        {{"codegen", "--templateDir", "missing", "--outputDir", "out"},
         "Error: The specified template directory does not exist: " + P("missing") + "\n"},
        {{"codegen", "--templateDir", "t"},
         "Error: No output directory specified. Try --outputDir.\n"},
        {{"codegen", "--templateDir", "t", "--outputDir", "gone"},
         "Error: The specified output directory does not exist: gone\n"},
        {{"codegen", "--templateDir", "out", "--outputDir", "out"},
         "No categories defined in the metadata config file\n"},
        {{"codegen", "--templateDir", "t", "--outputDir", "out", "--category", "shape"},
         "Error: The specified category 'shape' was not found in the metadata config file.\n"},
        {{"codegen", "--templateDir", "t", "--outputDir", "out", "--config", "nope.yaml"},
         "Error: The specified codegen config file does not exist: nope.yaml\n"},
        {{"codegen", "--templateDir", "t", "--outputDir", "out", "--tarnixCaseStyle", "Camel"},
         "Error: Invalid value for --tarnixCaseStyle: camel\n"},
        {{"codegen", "--templateDir", "t", "--outputDir", "out", "--config", "bad.yaml"},
         "Generate code for metadata\n..."},
        {{"codegen", "--templateDir", "t", "--outputDir", "out", "--category", "size", "--config",
          "evil.yaml"},
         "Generate code for metadata\n..."},
        {{"codegen", "--templateDir", "t", "--outputDir", "out", "--category", "color"},
         "Generate code for metadata\n..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProcessResult r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        if (c.out.ends_with("...")) {
            // Removes the three dots and compares the rest as a prefix.
            EXPECT_TRUE(r.out.starts_with(c.out.substr(0, c.out.size() - 3))) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
    }
    // Runs two of the shortened cases again to check their error text, which the table leaves
    // open.
    ProcessResult r = Run({"codegen", "--templateDir", "t", "--outputDir", "out", "--category",
                           "size", "--config", "evil.yaml"});
    EXPECT_NE(r.out.find("Error: Invalid enum name: ../Escaped\n"), std::string::npos);
    // With the name used unchecked, out/../Escaped.tarnix would have appeared here, one level
    // above the output directory.
    EXPECT_FALSE(fs::exists(mDir / "Escaped.tarnix"));
    r = Run({"codegen", "--templateDir", "t", "--outputDir", "out", "--category", "color"});
    EXPECT_NE(r.out.find("Error: The metadata file does not exist: " +
                         P("t/metadata/color.dtag/en.json") + "\n"),
              std::string::npos);
}

TEST_F(MetadataCommandTest, ExampleTreeBuildsAndGenerates) {
    const fs::path examples = EnvPath("METADATA_EXAMPLES_DIR");
    // Write creates its files inside the template tree, so the test works on a copy and leaves the
    // examples as they were.
    fs::copy(examples, mDir / "example", fs::copy_options::recursive);
    ProcessResult r = Run({"write", "--templateDir", "example", "--assistantDir", "example/voc"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A status of 0 is not enough, because write also succeeds when it has only logged a problem.
    EXPECT_EQ(r.err.find("[error]"), std::string::npos) << r.err;
    r = Run({"read", "--templateDir", "example", "--category", "size", "--locale", "en_US"});
    EXPECT_EQ(r.status, 0);
    // Fragments are searched for instead of the whole output, so other values can be added to the
    // example without breaking the test.
    EXPECT_NE(r.out.find("\nmedium\n    medium [d]\n    mid [d; register=casual]\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nx-small\n    extra small [d]\n"), std::string::npos) << r.out;
    fs::create_directories(mDir / "enums");
    r = Run({"codegen", "--templateDir", "example", "--outputDir", "enums", "--config",
             "example/codegen.yaml"});
    EXPECT_EQ(r.status, 0) << r.out;
    // "huge" must come from the example's codegen.yaml, as the default for this value would be
    // _2x_large.
    EXPECT_NE(ReadFile(mDir / "enums/ItemSize.tarnix").find("    case huge = \"2x-large\"\n"),
              std::string::npos);
    // Here the case name follows from the value: the apostrophe becomes an underscore in the
    // identifier and stays as it is in the string.
    EXPECT_NE(
        ReadFile(mDir / "enums/ColorSemantic.tarnix").find("    case o_clock = \"o'clock\"\n"),
        std::string::npos);
}

}  // namespace
