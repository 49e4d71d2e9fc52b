#include <gtest/gtest.h>

#include "EngineTestFixture.h"
#include "phrasio/TemplateTree.h"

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
