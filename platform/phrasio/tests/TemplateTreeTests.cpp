#include <gtest/gtest.h>

#include "EngineTestFixture.h"
#include "phrasio/Files.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/XmlDocument.h"

using namespace vesk::phrasio;

TEST(TemplateTree, IdsAndPathsConvertBothWays) {
    EXPECT_EQ(CatIdToPath("weather#forecast"), "dialog/weather#forecast.cat");
    EXPECT_EQ(CatPathToId("/t/Templates/dialog/weather#forecast.cat"), "weather#forecast");
    EXPECT_EQ(CatPathToId("/t/dialog/weather#forecast.cat/"), "weather#forecast");
    EXPECT_EQ(CatPathToId("/t/dialog/weather#forecast.cat/en_GB.cat.xml"), "weather#forecast");
    EXPECT_EQ(CatPathToId("/t/dialog/readme.txt"), "");
    EXPECT_EQ(VisualCatIdToPath("Card", ".vcatxml"), "visual/Card.vcatxml");
    EXPECT_EQ(PatternIdToPath("p#x", ".patternxml"), "pattern/p#x.patternxml");
}

TEST(TemplateTree, IdsThatWouldLeaveTheTreeAreRefused) {
    for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "a\nb"}) {
        EXPECT_FALSE(IsValidTemplateId(id)) << id;
        EXPECT_EQ(CatIdToPath(id), "") << id;
    }
    EXPECT_FALSE(IsValidTemplateId(std::string(kMaxIdLength + 1, 'a')));
    EXPECT_TRUE(IsValidTemplateId("..a#b"));
}

TEST(TemplateTree, LocalesAndLanguages) {
    EXPECT_EQ(GetLocaleLanguage("en_GB"), "en");
    EXPECT_EQ(GetLocaleLanguage("zh-Hant-TW"), "zh");
    EXPECT_EQ(GetLocaleLanguage("en"), "en");
    EXPECT_EQ(CatLocalePathToLocale("/x/dialog/a.cat/en_GB.cat.xml"), "en_GB");
    EXPECT_EQ(CatLocalePathToLocale("/x/dialog/a.cat/_params.cat.xml"), "");
    for (const char* bad : {"", "en_", "_en", "en__GB", "en/GB", "e n"})
        EXPECT_FALSE(IsValidLocale(bad)) << bad;
}

class TemplateTreeFiles : public TemplateRootTest {};

TEST_F(TemplateTreeFiles, LocaleFileFallsBackToTheLanguageAndRootsAreSearchedInOrder) {
    WriteParams("a", "");
    std::string en = WriteLocale("a", "en", "<all/>");
    std::string frCa = WriteLocale("a", "fr_CA", "<all/>");
    auto dirs = GetTemplateDirs(root_.string(), false);

    EXPECT_EQ(FindLocaleFile(dirs, "a", {"en_GB"}), en);
    EXPECT_EQ(FindLocaleFile(dirs, "a", {"fr_CA"}), frCa);
    EXPECT_EQ(FindLocaleFile(dirs, "a", {"fr"}),
              "");  // a region is never a fallback for its language
    EXPECT_EQ(FindLocaleFile(dirs, "a", {"de_DE", "en"}), en);
    EXPECT_EQ(FindLocaleFile(dirs, "missing", {"en"}), "");
    EXPECT_EQ(FindParamsFile(dirs, "a"), (root_ / "dialog/a.cat/_params.cat.xml").string());
    EXPECT_EQ(GetCatLocales((root_ / "dialog/a.cat").string()),
              (std::vector<std::string>{"en", "fr_CA"}));

    std::filesystem::path second = root_ / "second";
    std::filesystem::create_directories(second / "dialog/a.cat");
    std::string preferred = (second / "dialog/a.cat/en.cat.xml").string();
    Write("second/dialog/a.cat/en.cat.xml", "<cat/>");
    std::vector<UpdatableDir> both{{second.string(), true}, {root_.string(), false}};
    EXPECT_EQ(FindLocaleFile(both, "a", {"en"}), preferred);
}

TEST_F(TemplateTreeFiles, LocalesComeFromFilesAndLinksToFilesOnly) {
    WriteLocale("a", "en", "<all/>");
    WriteLocale("a", "de", "<all/>");
    const std::filesystem::path cat = root_ / "dialog/a.cat";
    std::filesystem::create_directories(cat / "fr.cat.xml");  // a directory, not a locale
    std::filesystem::create_symlink(cat / "en.cat.xml", cat / "it.cat.bin");
    std::filesystem::create_symlink(cat / "gone.xml", cat / "es.cat.xml");  // dangling
    Write("dialog/a.cat/x y.cat.xml", "<cat/>");                            // not a locale
    EXPECT_EQ(GetCatLocales(cat.string()), (std::vector<std::string>{"de", "en", "it"}));
    EXPECT_EQ(GetCatLocales((root_ / "dialog/none.cat").string()), std::vector<std::string>());
    EXPECT_EQ(GetCatLocales(""), std::vector<std::string>());
}

TEST_F(TemplateTreeFiles, FilesAreReadWholeOrNotAtAll) {
    std::string text;
    Write("empty.txt", "");
    EXPECT_TRUE(ReadFileToString((root_ / "empty.txt").string(), text));
    EXPECT_EQ(text, "");
    const std::string body(100000, 'x');
    Write("big.txt", body);
    EXPECT_TRUE(ReadFileToString((root_ / "big.txt").string(), text));
    EXPECT_EQ(text, body);
    EXPECT_TRUE(ReadFileToString((root_ / "big.txt").string(), text, body.size()));
    EXPECT_FALSE(ReadFileToString((root_ / "big.txt").string(), text, body.size() - 1));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(ReadFileToString(root_.string(), text));  // a directory
    EXPECT_FALSE(ReadFileToString((root_ / "missing").string(), text));
    // Files whose size the file system does not know are read to their end.
    std::string status;
    ASSERT_TRUE(ReadFileToString("/proc/self/status", status));
    EXPECT_NE(status.find("Name:"), std::string::npos);
    EXPECT_FALSE(ReadFileToString("/proc/self/status", status, 4));
}

TEST_F(TemplateTreeFiles, OneDocumentLoadsFileAfterFileWithTheirOwnLines) {
    XmlDocument document;
    std::string error;
    ASSERT_TRUE(document.LoadFile(Write("one.xml", "<a>\n\n  <b/>\n</a>"), &error)) << error;
    EXPECT_EQ(document.LineOf(document.Root().first_element_by_path("b")), 3u);
    EXPECT_EQ(document.GetLineCount(), 4u);
    EXPECT_FALSE(document.LoadFile((root_ / "missing.xml").string(), &error));
    EXPECT_STREQ(document.Root().name(), "a");  // a failed read leaves the last document
    ASSERT_TRUE(document.LoadFile(Write("two.xml", "<c>\n<d/></c>\n"), &error)) << error;
    EXPECT_EQ(document.LineOf(document.Root().child("d")), 2u);
    EXPECT_EQ(document.GetLineCount(), 2u);
    EXPECT_FALSE(document.LoadFile(Write("bad.xml", "<c>\n\n<d></c>\n"), &error));
    EXPECT_EQ(error, (root_ / "bad.xml").string() + ":3: malformed XML: Start-end tags mismatch");
}
