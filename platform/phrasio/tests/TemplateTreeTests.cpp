/*
 * Checks how template ids, locales and paths convert into each other, how locale files are found
 * on disk, how files are read whole under a size limit, and how an XML document reports line
 * numbers across loads. The plain tests are string checks that touch no files. The
 * TemplateTreeFiles tests build small trees below root_ with the inherited Write, WriteLocale and
 * WriteParams helpers, whose returned paths serve as expected values or as input to the next call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "EngineTestFixture.h"
#include "phrasio/Files.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/XmlDocument.h"

using namespace vesk::phrasio;

TEST(TemplateTree, IdsAndPathsConvertBothWays) {
    EXPECT_EQ(CatIdToPath("weather#forecast"), "dialog/weather#forecast.cat");
    EXPECT_EQ(CatPathToId("/t/Templates/dialog/weather#forecast.cat"), "weather#forecast");
    // A trailing slash, or a file inside the .cat directory as on the next line, still yields the
    // id of that directory.
    EXPECT_EQ(CatPathToId("/t/dialog/weather#forecast.cat/"), "weather#forecast");
    EXPECT_EQ(CatPathToId("/t/dialog/weather#forecast.cat/en_GB.cat.xml"), "weather#forecast");
    // A path with no .cat component has no id, which is reported as an empty string.
    EXPECT_EQ(CatPathToId("/t/dialog/readme.txt"), "");
    EXPECT_EQ(VisualCatIdToPath("Card", ".vcatxml"), "visual/Card.vcatxml");
    EXPECT_EQ(PatternIdToPath("p#x", ".patternxml"), "pattern/p#x.patternxml");
}

TEST(TemplateTree, IdsThatWouldLeaveTheTreeAreRefused) {
    for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "a\nb"}) {
        EXPECT_FALSE(IsValidTemplateId(id)) << id;
        // A refused id also converts to an empty path, so a caller that skips the validity check
        // gets no path to open.
        EXPECT_EQ(CatIdToPath(id), "") << id;
    }
    // One character over the limit is enough to be refused.
    EXPECT_FALSE(IsValidTemplateId(std::string(kMaxIdLength + 1, 'a')));
    // Dots are refused only when "." or ".." is the whole id; a longer id may start with them.
    EXPECT_TRUE(IsValidTemplateId("..a#b"));
}

TEST(TemplateTree, LocalesAndLanguages) {
    EXPECT_EQ(GetLocaleLanguage("en_GB"), "en");
    EXPECT_EQ(GetLocaleLanguage("zh-Hant-TW"), "zh");
    EXPECT_EQ(GetLocaleLanguage("en"), "en");
    EXPECT_EQ(CatLocalePathToLocale("/x/dialog/a.cat/en_GB.cat.xml"), "en_GB");
    // The parameters file lies beside the locale files but has no locale.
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

    // There is no en_GB file, so the search drops the region and finds "en".
    EXPECT_EQ(FindLocaleFile(dirs, "a", {"en_GB"}), en);
    EXPECT_EQ(FindLocaleFile(dirs, "a", {"fr_CA"}), frCa);
    EXPECT_EQ(FindLocaleFile(dirs, "a", {"fr"}),
              "");  // a region is never a fallback for its language
    // The wanted locales are tried in turn: neither de_DE nor de exists, so the second choice,
    // "en", is used.
    EXPECT_EQ(FindLocaleFile(dirs, "a", {"de_DE", "en"}), en);
    EXPECT_EQ(FindLocaleFile(dirs, "missing", {"en"}), "");
    EXPECT_EQ(FindParamsFile(dirs, "a"), (root_ / "dialog/a.cat/_params.cat.xml").string());
    // The list is sorted and leaves out _params.cat.xml.
    EXPECT_EQ(GetCatLocales((root_ / "dialog/a.cat").string()),
              (std::vector<std::string>{"en", "fr_CA"}));

    std::filesystem::path second = root_ / "second";
    std::filesystem::create_directories(second / "dialog/a.cat");
    std::string preferred = (second / "dialog/a.cat/en.cat.xml").string();
    Write("second/dialog/a.cat/en.cat.xml", "<cat/>");
    // Both roots hold an "en" file for "a"; the second directory is listed first here, so its file
    // must win.
    std::vector<UpdatableDir> both{{second.string(), true}, {root_.string(), false}};
    EXPECT_EQ(FindLocaleFile(both, "a", {"en"}), preferred);
}

TEST_F(TemplateTreeFiles, LocalesComeFromFilesAndLinksToFilesOnly) {
    WriteLocale("a", "en", "<all/>");
    WriteLocale("a", "de", "<all/>");
    const std::filesystem::path cat = root_ / "dialog/a.cat";
    std::filesystem::create_directories(cat / "fr.cat.xml");  // a directory, not a locale
    // A link to a regular file counts, and the .cat.bin ending names a locale just as .cat.xml
    // does, so this adds "it".
    std::filesystem::create_symlink(cat / "en.cat.xml", cat / "it.cat.bin");
    std::filesystem::create_symlink(cat / "gone.xml", cat / "es.cat.xml");  // dangling
    Write("dialog/a.cat/x y.cat.xml", "<cat/>");                            // not a locale
    // Of the six entries only three remain: fr is a directory, es points nowhere, and "x y" is not
    // a valid locale.
    EXPECT_EQ(GetCatLocales(cat.string()), (std::vector<std::string>{"de", "en", "it"}));
    // A missing directory or an empty path gives an empty list.
    EXPECT_EQ(GetCatLocales((root_ / "dialog/none.cat").string()), std::vector<std::string>());
    EXPECT_EQ(GetCatLocales(""), std::vector<std::string>());
}

TEST_F(TemplateTreeFiles, FilesAreReadWholeOrNotAtAll) {
    std::string text;
    Write("empty.txt", "");
    // An empty file is a successful read, so callers must use the return value, not the text, to
    // detect failure.
    EXPECT_TRUE(ReadFileToString((root_ / "empty.txt").string(), text));
    EXPECT_EQ(text, "");
    const std::string body(100000, 'x');
    Write("big.txt", body);
    EXPECT_TRUE(ReadFileToString((root_ / "big.txt").string(), text));
    EXPECT_EQ(text, body);
    // The limit is inclusive: 100000 bytes pass a limit of 100000 and fail one of 99999.
    EXPECT_TRUE(ReadFileToString((root_ / "big.txt").string(), text, body.size()));
    EXPECT_FALSE(ReadFileToString((root_ / "big.txt").string(), text, body.size() - 1));
    // The refused read has cleared the body left by the read before it.
    EXPECT_EQ(text, "");
    EXPECT_FALSE(ReadFileToString(root_.string(), text));  // a directory
    EXPECT_FALSE(ReadFileToString((root_ / "missing").string(), text));
    // Files whose size the file system does not know are read to their end.
    std::string status;
    ASSERT_TRUE(ReadFileToString("/proc/self/status", status));
    EXPECT_NE(status.find("Name:"), std::string::npos);
    // /proc reports a size of 0 for this file, so the limit has to be applied to the bytes
    // actually read.
    EXPECT_FALSE(ReadFileToString("/proc/self/status", status, 4));
}

// Reading file after file into one room: whole files or nothing, the room kept from one to the
// next, and nothing that is not a regular file (without blocking on a FIFO).
TEST_F(TemplateTreeFiles, FilesAreReadIntoRoomWholeOrNotAtAll) {
    const std::string big(100000, 'x');  // larger than the room a first read makes
    Write("big.txt", big);
    Write("small.txt", "small");
    Write("empty.txt", "");
    const std::string fifo = (root_ / "fifo").string();
    // Nobody opens the writing end, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        uint64_t maxSize;
        std::optional<std::string> content;  // none: refused
    };
    // The order matters because all cases share one room: "small after big" would show a tail of
    // x's if the length of the earlier read were kept.
    const Case cases[] = {
        {"small", (root_ / "small.txt").string(), UINT64_MAX, "small"},
        {"empty", (root_ / "empty.txt").string(), UINT64_MAX, ""},
        {"big", (root_ / "big.txt").string(), UINT64_MAX, big},
        {"big, at its limit", (root_ / "big.txt").string(), big.size(), big},
        {"big, over its limit", (root_ / "big.txt").string(), big.size() - 1, std::nullopt},
        {"small, over its limit", (root_ / "small.txt").string(), 4, std::nullopt},
        {"small after big", (root_ / "small.txt").string(), UINT64_MAX, "small"},
        {"missing", (root_ / "missing").string(), UINT64_MAX, std::nullopt},
        {"directory", root_.string(), UINT64_MAX, std::nullopt},
        {"FIFO", fifo, UINT64_MAX, std::nullopt},
        {"device with nothing to give", "/dev/null", UINT64_MAX, std::nullopt},
        {"device without end", "/dev/zero", 1 << 20, std::nullopt},
        {"size unknown to the file system", "/proc/self/status", UINT64_MAX, "Name:"},
    };
    std::string room;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-empty so that the check after a refused read proves the view was cleared.
        std::string_view content = "left over";
        const bool read = ReadFileIntoRoom(AT_FDCWD, c.path.c_str(), c.maxSize, room, content);
        ASSERT_EQ(read, c.content.has_value());
        if (!read) {
            EXPECT_TRUE(content.empty());
        } else if (c.path.starts_with("/proc")) {
            // The rest of this file differs from process to process, so only its start is
            // compared.
            EXPECT_TRUE(content.starts_with(*c.content));
        } else {
            EXPECT_EQ(content, *c.content);
        }
    }
    // Relative to a directory handle.
    const int dir = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::string_view content;
    // The bare name resolves against the handle; an O_PATH descriptor is enough for that, as it
    // only serves as a starting point for lookups.
    EXPECT_TRUE(ReadFileIntoRoom(dir, "small.txt", UINT64_MAX, room, content));
    EXPECT_EQ(content, "small");
    ::close(dir);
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
