/*
 * Converts dialog CATs, visual CATs, type schemas, pattern schemas and patterns between their text
 * and binary forms and checks that the model read back equals the one first loaded. Further tests
 * feed damaged bytes to the readers, load and upgrade files of an older container version, and
 * cover the extension helpers, format version upgrades and tree deletion. Tests that write files
 * own a temporary directory that goes away at scope end, so no test depends on what another left
 * behind. Several first fill it with one small hand-written CAT and its visual CAT, then reload
 * through a fresh Context, so that what is compared comes from disk and not from memory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "phrasio/BinaryStream.h"
#include "phrasio/CatBinary.h"
#include "phrasio/CatXmlReader.h"
#include "phrasio/CatXmlWriter.h"
#include "phrasio/Context.h"
#include "phrasio/DeleteDirTree.h"
#include "phrasio/FileExtensions.h"
#include "phrasio/Files.h"
#include "phrasio/FormatVersion.h"
#include "phrasio/Paths.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/TypeSchema.h"
#include "phrasio/TypeSchemaBinary.h"
#include "phrasio/XmlDocument.h"
#include "phrasio/binary/PatternSchemaBinary.h"
#include "phrasio/pattern/PatternFileBinary.h"
#include "phrasio/pattern/PatternSchemaReader.h"

using namespace vesk::phrasio;
namespace fs = std::filesystem;

namespace {

std::string Examples() {
    // Without the environment variable the path is relative, so the tests must then be started
    // from the directory that holds "examples".
    const char* dir = std::getenv("PHRASIO_EXAMPLES");
    return dir ? dir : "examples/templates";
}

// Files written by earlier versions of the engine.
std::string BinaryData() {
    const char* dir = std::getenv("PHRASIO_BINARY_DATA");
    return dir ? dir : "platform/phrasio/binary/tests/data";
}

// The container version a binary file was written with.
int BinaryVersionOf(const std::string& path) {
    const std::string bytes = ReadFileToString(path);
    // The version sits in bytes 4 and 5, low byte first: 01 00 gives 1. The cast keeps a low byte
    // of 0x80 or more from turning negative where char is signed. Fewer than six bytes give -1,
    // which equals no version the tests expect.
    return bytes.size() < 6 ? -1 : static_cast<unsigned char>(bytes[4]) | bytes[5] << 8;
}

// Owns one directory for the length of a test. Pass it by reference, as WriteRichCat does: a copy
// would hold the same path, and its destructor would remove the directory while the first object
// still uses it.
class TempTree {
  public:
    TempTree() {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // trees within one process apart: the first tree of process 1234 is
        // "phrasio-binary-1234-0", the next ends in "-1".
        path_ = fs::temp_directory_path() /
                ("phrasio-binary-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempTree() {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // An empty `relative` gives the directory itself with a trailing separator, which is how tests
    // pass the tree as a template root. An absolute one would replace the root and lead outside
    // the tree.
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

  private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Resolves the CAT's parameter and locale files below `root` and loads both. The returned pointer
// shares ownership, so the model outlives the local Context.
std::shared_ptr<File> LoadCat(const std::string& root, const std::string& catId,
                              const std::string& locale) {
    auto dirs = GetTemplateDirs(root, false);
    Context context(dirs);
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns one. A
    // failed load is recorded here and the function still returns, which is why callers assert the
    // pointer before using it.
    EXPECT_TRUE(
        context.LoadFiles(FindParamsFile(dirs, catId), FindLocaleFile(dirs, catId, {locale})))
        << context.GetError();
    return context.GetFile();
}

// A locale file that uses every construct of the vocabulary.
constexpr const char* kRichLocale = R"(<?xml version="1.0" encoding="UTF-8"?>
<cat xmlns="urn:korvane:names:vesk:cat:2.0" locale="en" version="1.1">
  <variables><variable name="who"><var name="user.name" semanticConcept="person">you</var></variable></variables>
  <one id="top" condition="a &gt; 1 and b == 'x'">
    <dialog id="d1"><content>Hi <print>there</print><speak>friend</speak>, <var name="who"/>!</content>
      <caption>Short &amp; sweet</caption>
      <variable name="local">x <phrase id="p1"/></variable>
      <visual id="Card"><param name="c" from="a"/><param name="t">Text <var name="b"/></param></visual>
    </dialog>
    <first condition="!a"><dialog><content>  spaced   out  </content></dialog><all/></first>
  </one>
  <fallback mode="first"><dialog id="fb"><content>Sorry.</content></dialog></fallback>
  <phrases><dialog id="p1"><content>phrase one</content></dialog></phrases>
</cat>
)";

// The key "excludeIfSet" appears twice on purpose: both values must come through a conversion, so
// metadata cannot be kept as one value per key. The &quot; in the description checks that quotes
// in attributes are escaped again on writing.
constexpr const char* kRichParams = R"(<cat xmlns="urn:korvane:names:vesk:cat:2.0">
  <parameters>
    <parameter name="a" type="number" description="An &quot;a&quot;" default="1"/>
    <parameter name="b" type="string" deprecated="use c" semanticConcept="thing"/>
  </parameters>
  <metadata><entry key="excludeIfSet" value="X"/><entry key="excludeIfSet" value="Y"/></metadata>
</cat>
)";

// The id matches both the file name Card.vcatxml and the <visual id="Card"> in kRichLocale. The
// list holds a text with a variable beside an empty value, so an empty element has to survive as
// well.
constexpr const char* kRichVisual = R"(<cat xmlns="urn:korvane:names:vesk:visualcat:2.0" id="Card">
  <parameters><parameter name="c" type="string"/></parameters>
  <response>
    <hide-redacted-elements>false</hide-redacted-elements>
    <sections id="s" condition="c">
      <component-list><value><text>Hello <var name="c"/></text></value><value><empty/></value></component-list>
    </sections>
  </response>
</cat>
)";

// Lays the three texts out as a template root, with "dialog" and "visual" side by side. A failing
// ASSERT_TRUE leaves only this helper, not the calling test, which carries on and fails at its own
// first load.
void WriteRichCat(const TempTree& tree) {
    fs::create_directories(tree / "dialog/rich.cat");
    fs::create_directories(tree / "visual");
    ASSERT_TRUE(WriteFileFromString(tree / "dialog/rich.cat/_params.cat.xml", kRichParams));
    ASSERT_TRUE(WriteFileFromString(tree / "dialog/rich.cat/en.cat.xml", kRichLocale));
    ASSERT_TRUE(WriteFileFromString(tree / "visual/Card.vcatxml", kRichVisual));
}

}  // namespace

// XML -> binary -> XML leaves the model unchanged, for every example CAT and locale and for a
// CAT that uses every construct.
TEST(BinaryForms, DialogCatsSurviveEveryConversion) {
    TempTree tree;
    WriteRichCat(tree);
    std::vector<std::pair<std::string, std::string>> cats;
    // Collects one pair for each locale of each CAT, from the examples and from the temporary
    // tree, before anything is converted.
    for (const auto& root : {Examples(), tree / ""}) {
        for (const auto& entry : ListDir(JoinPath(root, "dialog"))) {
            std::string dir = JoinPath(JoinPath(root, "dialog"), entry);
            for (const auto& locale : GetCatLocales(dir)) cats.emplace_back(dir, locale);
        }
    }
    // Guards against a pass that tested nothing: the rich CAT has a single locale, so a wrong
    // examples directory would leave too few pairs.
    ASSERT_GE(cats.size(), 5u);
    int n = 0;
    for (const auto& [dir, locale] : cats) {
        SCOPED_TRACE(dir + " " + locale);
        std::string catId = CatPathToId(dir);
        // Two steps up from the CAT directory: "/r/dialog/rich.cat" gives "/r", the root LoadCat
        // expects.
        std::string root = DirName(DirName(dir));
        auto original = LoadCat(root, catId, locale);
        ASSERT_TRUE(original);
        Context context;
        context.SetFile(original);
        // Each pair gets its own numbered output, such as "out0" and "xml0", so that two locales
        // of one CAT do not write into the same directory. The number moves on only in the next
        // statement, so both names share it.
        std::string binDir = tree / ("out" + std::to_string(n) + "/dialog/" + catId + ".cat");
        std::string xmlDir = tree / ("xml" + std::to_string(n++) + "/dialog/" + catId + ".cat");
        ASSERT_TRUE(context.Save(binDir, locale, FileFormat::Binary, false)) << context.GetError();
        Context binary;
        ASSERT_TRUE(binary.LoadFiles(JoinPath(binDir, kParamsFileBinary),
                                     JoinPath(binDir, locale + ".cat.bin")))
            << binary.GetError();
        EXPECT_FALSE(*binary.GetFile() != *original);
        // Saves from the context loaded from binary, not from the original, so anything the binary
        // form lost would also be missing from this XML.
        ASSERT_TRUE(binary.Save(xmlDir, locale, FileFormat::Xml, false)) << binary.GetError();
        Context xml;
        ASSERT_TRUE(
            xml.LoadFiles(JoinPath(xmlDir, kParamsFileXml), JoinPath(xmlDir, locale + ".cat.xml")))
            << xml.GetError();
        EXPECT_FALSE(*xml.GetFile() != *original);
        EXPECT_EQ(xml.GetFile()->GetFormatVersion(), original->GetFormatVersion());
    }
}

TEST(BinaryForms, VisualCatSurvivesBothForms) {
    TempTree tree;
    WriteRichCat(tree);
    Context context;
    ASSERT_TRUE(context.LoadVisualFiles(tree / "visual/Card.vcatxml")) << context.GetError();
    auto original = context.GetFile();
    // A visual CAT has no locale, hence the empty argument. This is the one save in these tests
    // that passes true last; the model read back must be the same.
    ASSERT_TRUE(context.Save(tree / "visual/Card.vcatbin", {}, FileFormat::Binary, true));
    Context binary;
    ASSERT_TRUE(binary.LoadVisualFiles(tree / "visual/Card.vcatbin")) << binary.GetError();
    EXPECT_FALSE(*binary.GetFile() != *original);
    ASSERT_TRUE(binary.Save(tree / "visual/Again.vcatxml", {}, FileFormat::Xml, false));
    Context xml;
    ASSERT_TRUE(xml.LoadVisualFiles(tree / "visual/Again.vcatxml")) << xml.GetError();
    // Saved under another name, the visual CAT takes that name as its id.
    EXPECT_EQ(xml.GetFile()->GetCatId(), "Again");
    // Only the id may differ, so a copy of the original given the new id has to equal what was
    // loaded.
    File renamed = *original;
    renamed.SetCatId("Again");
    EXPECT_FALSE(*xml.GetFile() != renamed);
}

// Damaged input ends in a clear error: every truncation of a valid file and a few corruptions.
TEST(BinaryForms, ReadersRefuseTruncatedAndDamagedInput) {
    TempTree tree;
    WriteRichCat(tree);
    auto file = LoadCat(tree / "", "rich", "en");
    ASSERT_TRUE(file);
    const std::string bytes = WriteCatLocaleBinary(*file);
    // Starts at the empty input and stops one byte short of the full length, which would be valid.
    // A fresh File and error string for each length keep one attempt from influencing the next.
    for (size_t size = 0; size < bytes.size(); ++size) {
        File out;
        std::string error;
        EXPECT_FALSE(ReadCatLocaleBinary(bytes.substr(0, size), "t.cat.bin", out, &error)) << size;
        EXPECT_FALSE(error.empty());
    }
    struct Case {
        const char* name;
        std::string data;
    };
    // The patches rely on the header layout: four bytes "PHBN", the version in bytes 4 and 5, the
    // kind in byte 6, and the first length in bytes 7 to 10. Four bytes replace four, so nothing
    // after them shifts. A change to the header has to move these offsets too.
    std::string hugeCount = bytes;
    // The catId length right after the header claims 4 GiB.
    hugeCount.replace(7, 4, "\xff\xff\xff\xff");
    std::string wrongKind = bytes;
    wrongKind[6] = static_cast<char>(BinaryKind::VisualCat);
    std::string wrongVersion = bytes;
    // Must stay above kBinaryFormatVersion; once the container reaches version 9, this case needs
    // a higher number.
    wrongVersion[4] = 9;
    const Case cases[] = {{"length beyond the end", hugeCount},
                          {"other kind", wrongKind},
                          {"future version", wrongVersion},
                          {"trailing bytes", bytes + "x"},
                          {"XML text", kRichLocale}};
    for (const auto& c : cases) {
        File out;
        std::string error;
        EXPECT_FALSE(ReadCatLocaleBinary(c.data, "t.cat.bin", out, &error)) << c.name;
        // The message has to name the path given to the reader, so that a user can tell which file
        // is damaged.
        EXPECT_NE(error.find("t.cat.bin: "), std::string::npos) << c.name << ": " << error;
    }
}

// Files of binary version 1 (conditions stored as text) load into the same model as their XML
// source, and an upgrade or a save writes them in the current version.
TEST(BinaryForms, FilesOfTheEarlierVersionLoadAndUpgrade) {
    TempTree tree;
    WriteRichCat(tree);
    // Works on a copy, because the upgrade and the save below overwrite files in place and the
    // stored data must remain at version 1. That data is compared with the model of the kRich
    // texts, so editing those texts breaks this test unless the data matches again.
    fs::copy(BinaryData() + "/version1", tree / "old", fs::copy_options::recursive);
    const std::string params = tree / "old/dialog/rich.cat/_params.cat.bin";
    const std::string locale = tree / "old/dialog/rich.cat/en.cat.bin";
    const std::string visual = tree / "old/visual/Card.vcatbin";
    // Confirms the starting point: if the data had been rewritten in the current version, the rest
    // would pass without touching the reader for version 1.
    for (const std::string& path : {params, locale, visual}) EXPECT_EQ(BinaryVersionOf(path), 1);

    auto original = LoadCat(tree / "", "rich", "en");
    ASSERT_TRUE(original);
    Context old;
    ASSERT_TRUE(old.LoadFiles(params, locale)) << old.GetError();
    EXPECT_FALSE(*old.GetFile() != *original);
    // The root's condition is "a > 1 and b == 'x'", so a condition stored as text must come back
    // parsed, with the paths a and b in that order.
    ConditionPtr condition = old.GetFile()->GetRoot()->GetCondition();
    ASSERT_TRUE(condition);
    EXPECT_EQ(condition->GetReferencedPaths(), (std::vector<std::string>{"a", "b"}));

    // Two separate versions change here: the CAT's own format version goes from "1.1" to "2.1",
    // and the container version of the file goes from 1 to kBinaryFormatVersion.
    ASSERT_TRUE(old.UpgradeAndSave(locale, "2.1")) << old.GetError();
    EXPECT_EQ(BinaryVersionOf(locale), kBinaryFormatVersion);
    Context upgraded;
    ASSERT_TRUE(upgraded.LoadFiles(params, locale)) << upgraded.GetError();
    EXPECT_EQ(upgraded.GetFile()->GetFormatVersion(), "2.1");
    File expected = *original;
    expected.SetFormatVersion("2.1");
    EXPECT_FALSE(*upgraded.GetFile() != expected);

    Context xmlVisual;
    ASSERT_TRUE(xmlVisual.LoadVisualFiles(tree / "visual/Card.vcatxml"));
    Context oldVisual;
    ASSERT_TRUE(oldVisual.LoadVisualFiles(visual)) << oldVisual.GetError();
    EXPECT_FALSE(*oldVisual.GetFile() != *xmlVisual.GetFile());
    // A plain save, with no upgrade asked for, also writes the current container version.
    ASSERT_TRUE(oldVisual.Save(visual, {}, FileFormat::Binary, false)) << oldVisual.GetError();
    EXPECT_EQ(BinaryVersionOf(visual), kBinaryFormatVersion);
    Context savedVisual;
    ASSERT_TRUE(savedVisual.LoadVisualFiles(visual)) << savedVisual.GetError();
    EXPECT_FALSE(*savedVisual.GetFile() != *xmlVisual.GetFile());
}

TEST(BinaryForms, TypeSchemasSurviveBothForms) {
    Context context;
    auto schema =
        ParseCATSchemaYAML(context, JoinPath(Examples(), "schema/dialog.Person.catschema"));
    ASSERT_TRUE(schema);
    TempTree tree;
    ASSERT_TRUE(WriteCATSchemaBinary(*schema, tree / "p.catschema.bin", false));
    auto binary = ParseCATSchemaBinary(context, tree / "p.catschema.bin");
    ASSERT_TRUE(binary);
    EXPECT_TRUE(*binary == *schema);
    std::string error;
    // Five bytes: the magic and half of the two-byte version, so the input ends inside the header.
    EXPECT_FALSE(ReadTypeSchemaBinary("PHBN\x01", "x", &error));
    EXPECT_FALSE(error.empty());
}

TEST(BinaryForms, PatternSchemasSurviveBothForms) {
    for (const char* name : {"Forecast", "ItemList"}) {
        SCOPED_TRACE(name);
        Context context;
        auto schema = ParsePatternSchemaYAML(
            context, JoinPath(Examples(), std::string("schema/") + name + ".patternschema"));
        ASSERT_TRUE(schema);
        // This text is the yardstick: the schema read from binary and the one reread from the text
        // must both print exactly the same YAML.
        const std::string yaml = PatternSchemaToYaml(*schema);
        std::string error;
        auto binary = ReadPatternSchemaBinary(PatternSchemaToBinary(*schema), "x", &error);
        ASSERT_TRUE(binary) << error;
        EXPECT_EQ(PatternSchemaToYaml(*binary), yaml);
        std::vector<std::string> errors;
        auto reread = ReadPatternSchemaYaml(yaml, "y", errors);
        ASSERT_TRUE(reread);
        // errors.front() is evaluated only when the expectation fails, that is, when there is at
        // least one error to show.
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(PatternSchemaToYaml(*reread), yaml);
    }
}

TEST(BinaryForms, PatternFilesSurviveBothForms) {
    TempTree tree;
    Context context;
    auto pattern =
        LoadPatternFile(context, JoinPath(Examples(), "pattern/weather#forecast.patternxml"));
    ASSERT_TRUE(pattern) << context.GetError();
    ASSERT_TRUE(SavePatternFile(*pattern, tree / "p.patternbin"));
    auto binary = LoadPatternFile(context, tree / "p.patternbin");
    ASSERT_TRUE(binary) << context.GetError();
    // Compares the two models through their binary bytes. A part the binary writer left out would
    // be absent on both sides, so the group count is also compared on the models themselves.
    EXPECT_EQ(PatternToBinary(*binary), PatternToBinary(*pattern));
    EXPECT_EQ(binary->GetGroups().size(), pattern->GetGroups().size());
}

TEST(FileExtensions, TestsAndRenamers) {
    EXPECT_TRUE(HasCATExtension("a/en.cat.bin", FileFormat::Binary));
    EXPECT_FALSE(HasCATExtension("a/en.cat.bin", FileFormat::Xml));
    EXPECT_TRUE(HasCATExtension("a/en.cat.xml", FileFormat::Either));
    // A bare extension with no name before it does not count as a CAT file.
    EXPECT_FALSE(HasCATExtension("a/.cat.xml", FileFormat::Either));
    EXPECT_TRUE(HasSchemaExtension("s/x.catschema.bin", FileFormat::BinarySchema));
    EXPECT_FALSE(HasSchemaExtension("s/x.catschema.bin", FileFormat::YamlSchema));
    EXPECT_EQ(ChangeCATExtension("a/en.cat.xml", FileFormat::Binary), "a/en.cat.bin");
    // A name without a known extension gets one appended instead of replaced.
    EXPECT_EQ(ChangeCATExtension("en", FileFormat::Xml), "en.cat.xml");
    EXPECT_EQ(ChangeVisualCATExtension("v/C.vcatbin", FileFormat::Xml), "v/C.vcatxml");
    // Schemas differ from the other kinds: the binary name is the YAML name plus ".bin", so going
    // back strips that suffix, while visual CATs and patterns swap one extension for another.
    EXPECT_EQ(ChangeSchemaExtension("s/x.catschema", FileFormat::BinarySchema),
              "s/x.catschema.bin");
    EXPECT_EQ(ChangePatternSchemaExtension("s/x.patternschema.bin", FileFormat::YamlPatternSchema),
              "s/x.patternschema");
    EXPECT_EQ(ChangePatternExtension("p/x.patternxml", FileFormat::Binary), "p/x.patternbin");
}

TEST(FormatVersions, UpgradeWritesTheNewVersionInTheSameForm) {
    TempTree tree;
    WriteRichCat(tree);
    EXPECT_EQ(GetValidVersion("2.0"), "2.0");
    // An unknown version falls back to the current one, while a known one such as "2.0" is
    // returned as it is.
    EXPECT_EQ(GetValidVersion("nonsense"), kCurrentFormatVersion);
    const std::string locale = tree / "dialog/rich.cat/en.cat.xml";
    Context context;
    ASSERT_TRUE(context.LoadFiles(tree / "dialog/rich.cat/_params.cat.xml", locale));
    EXPECT_EQ(context.GetFile()->GetFormatVersion(), "1.1");
    ASSERT_TRUE(context.UpgradeAndSave(locale, "2.1")) << context.GetError();
    Context again;
    ASSERT_TRUE(again.LoadFiles(tree / "dialog/rich.cat/_params.cat.xml", locale));
    EXPECT_EQ(again.GetFile()->GetFormatVersion(), "2.1");
    // Downgrades and unknown versions are refused and leave the file alone.
    EXPECT_FALSE(again.UpgradeAndSave(locale, "1.0"));
    EXPECT_FALSE(again.UpgradeAndSave(locale, "9.9"));
    Context third;
    // Loads the locale file alone, without parameters, into a new Context, so the version checked
    // is the one on disk after the two refusals.
    ASSERT_TRUE(third.LoadFiles({}, locale));
    EXPECT_EQ(third.GetFile()->GetFormatVersion(), "2.1");
    // A version this engine does not know is left alone.
    const std::string future = tree / "dialog/rich.cat/fr.cat.xml";
    ASSERT_TRUE(WriteFileFromString(
        future, "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" version=\"7.0\"><all/></cat>"));
    Context fourth;
    ASSERT_TRUE(fourth.LoadFiles({}, future));
    EXPECT_FALSE(fourth.UpgradeAndSave(future, "2.1"));
    // Looks at the raw text, which shows that the refused upgrade did not rewrite the file.
    EXPECT_NE(ReadFileToString(future).find("7.0"), std::string::npos);
}

TEST(DeleteDirTree, RemovesLinksWithoutFollowingThem) {
    TempTree tree;
    fs::create_directories(tree / "outside/keep");
    ASSERT_TRUE(WriteFileFromString(tree / "outside/keep/file.txt", "keep"));
    fs::create_directories(tree / "victim/sub");
    ASSERT_TRUE(WriteFileFromString(tree / "victim/sub/a.txt", "a"));
    // Both links point out of the tree to be deleted, one at a directory and one at a file.
    // Deletion must remove the links themselves; following either would destroy
    // outside/keep/file.txt.
    fs::create_directory_symlink(tree / "outside", tree / "victim/sub/link");
    fs::create_symlink(tree / "outside/keep/file.txt", tree / "victim/filelink");
    EXPECT_TRUE(DeleteDirTree(tree / "victim"));
    EXPECT_FALSE(fs::exists(tree / "victim"));
    EXPECT_EQ(ReadFileToString(tree / "outside/keep/file.txt"), "keep");
    // A link named as the tree itself is refused.
    fs::create_directory_symlink(tree / "outside", tree / "alias");
    EXPECT_FALSE(DeleteDirTree(tree / "alias"));
    EXPECT_TRUE(fs::exists(tree / "outside/keep/file.txt"));
}
