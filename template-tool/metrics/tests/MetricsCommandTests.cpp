/*
 * Runs the tool's metrics command as a separate process on small template trees written to
 * temporary directories, then compares its exit status, standard output and error output. The
 * expansion time differs from run to run, so rows are compared after WithoutTimes has replaced
 * that column with "T". The shared XML constants supply files whose counts can be checked by hand.
 * Between them the tests cover the counts, the skipped expansions, the locale fallback, the
 * directory scan and the argument errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExampleTree.h"
#include "ToolProcess.h"

namespace {

// Spelled out again here with its newline, so that a change to the command's own header makes
// these tests fail.
constexpr const char* kHeader =
    "catId, locale, xml lines, dialogs, texts, phrases, conditions, parameters, semantic "
    "concepts, expansion lines, expansion time (seconds), file path\n";

// The rows with the time column (the one before the path) blanked out.
std::string WithoutTimes(const std::string& out) {
    // Rebuilds the output line by line and ends each line with a newline, even if the last one had
    // none.
    std::string result;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        size_t last = line.rfind(", ");
        // Works from the end of the row: the last separator stands before the path and the one
        // before it precedes the time. "2, 0.000100, /p" becomes "2, T, /p". This relies on
        // temporary paths that contain no ", ". The header is left as it is, though it has the
        // same separators.
        size_t before = last == std::string::npos ? last : line.rfind(", ", last - 1);
        if (line.rfind("catId,", 0) != 0 && before != std::string::npos)
            line = line.substr(0, before) + ", T" + line.substr(last);
        result += line + "\n";
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return result;
}

// One line of XML with two dialogs and two texts, and no phrases, conditions or variables, which
// gives the counts "1, 2, 2, 0, 0".
const std::string kLocale =
    "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><one><dialog><content>A</content></dialog>"
    "<dialog><content>B</content></dialog></one></cat>";

// Only city declares a concept here. The temp parameter has none, so a use of it counts only if
// the variable names a concept itself.
const std::string kParams =
    "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\"><parameters>"
    "<parameter name=\"city\" type=\"string\" semanticConcept=\"place\"/>"
    "<parameter name=\"temp\" type=\"number\"/></parameters></cat>";

// Three dialogs (one a phrase), five texts, one condition, two variables with a concept.
const std::string kCountedLocale =
    "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\">\n"
    "  <variable name=\"v\">x</variable>\n"
    "  <one>\n"
    "    <dialog condition=\"city\"><content>In <var name=\"city\"/> <var name=\"temp\" "
    "semanticConcept=\"degrees\"/></content><caption>c</caption></dialog>\n"
    "    <dialog><content>B <phrase id=\"p\"/></content></dialog>\n"
    "  </one>\n"
    "  <phrases><dialog id=\"p\"><content>P</content></dialog></phrases>\n"
    "</cat>\n"
    "\n";

}  // namespace

// In the en row, 9 is the line count including the blank last line. The two concepts come by
// different routes: city takes "place" from the parameters file, while temp carries "degrees" on
// the variable. The fr row also shows 2 parameters, since both locales share the parameters file.
TEST(MetricsCommand, ReportsOneRowPerLocale) {
    TempDir dir;
    dir.Write("t/dialog/m.cat/_params.cat.xml", kParams);
    dir.Write("t/dialog/m.cat/en.cat.xml", kCountedLocale);
    dir.Write("t/dialog/m.cat/fr.cat.xml", kLocale);
    const std::string root = (dir.path() / "t").string();
    // The root is not called "Templates", which works because naming a CAT bypasses the directory
    // scan.
    ProcessResult result = RunTool({"metrics", "--templateDir", root, "--catId", "m"});
    EXPECT_EQ(result.status, 0);
    const std::string cat = root + "/dialog/m.cat/";
    EXPECT_EQ(WithoutTimes(result.out),
              std::string(kHeader) + "m, en, 9, 3, 5, 1, 1, 2, 2, 2, T, " + cat + "en.cat.xml\n" +
                  "m, fr, 1, 2, 2, 0, 0, 2, 0, 2, T, " + cat + "fr.cat.xml\n");
    EXPECT_NE(result.err.find("  Expansion took "), std::string::npos);
    EXPECT_NE(result.err.find(" seconds for 'fr' locale\n"), std::string::npos);
    EXPECT_NE(result.err.find("tmplforge metrics took "), std::string::npos);
    ProcessResult one =
        RunTool({"metrics", "--templateDir", root, "--catId", "m", "--locale", "fr"});
    EXPECT_EQ(WithoutTimes(one.out),
              std::string(kHeader) + "m, fr, 1, 2, 2, 0, 0, 2, 0, 2, T, " + cat + "fr.cat.xml\n");
}

// The ids are written in mixed case to show that the skip rules ignore case. The date and time CAT
// is skipped for it but expanded for de, so only the de row has a real line count, 2.
TEST(MetricsCommand, SkipRules) {
    TempDir dir;
    const std::string root = (dir.path() / "Templates").string();
    dir.Write("Templates/dialog/Weather#DAILYforecast.cat/en.cat.xml", kLocale);
    dir.Write("Templates/dialog/dateTime#timeShortTwentyFourHourDisplay.cat/it.cat.xml", kLocale);
    dir.Write("Templates/dialog/dateTime#timeShortTwentyFourHourDisplay.cat/de.cat.xml", kLocale);
    // The directory given is the parent of Templates and has no dialog directory of its own, so
    // the scan starts there and has to find the nested tree.
    ProcessResult result = RunTool({"metrics", "--templateDir", dir.path().string()});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string dateTime = root + "/dialog/dateTime#timeShortTwentyFourHourDisplay.cat/";
    // Paths sort by byte value, which puts "Weather" before "dateTime" because capitals come
    // before small letters.
    EXPECT_EQ(WithoutTimes(result.out),
              std::string(kHeader) + "Weather#DAILYforecast, en, 1, 2, 2, 0, 0, 0, 0, 99999, T, " +
                  root + "/dialog/Weather#DAILYforecast.cat/en.cat.xml\n" +
                  "dateTime#timeShortTwentyFourHourDisplay, de, 1, 2, 2, 0, 0, 0, 0, 2, T, " +
                  dateTime + "de.cat.xml\n" +
                  "dateTime#timeShortTwentyFourHourDisplay, it, 1, 2, 2, 0, 0, 0, 0, 99999, T, " +
                  dateTime + "it.cat.xml\n");
    // Checked on the raw output, because WithoutTimes would hide the 99999.000000 in the time
    // column.
    EXPECT_NE(result.out.find(", 99999, 99999.000000, " + root + "/dialog/Weather"),
              std::string::npos);
    EXPECT_NE(result.out.find(", 99999, 99999.000000, " + dateTime + "it.cat.xml"),
              std::string::npos);
    // The total counts CATs, not locales: there are three rows but only two CATs.
    EXPECT_NE(result.err.find("Processing CAT file 0 of 2:  " + root + "  Weather#DAILYforecast\n"),
              std::string::npos)
        << result.err;

    // A locale that exists only through its language is skipped.
    ProcessResult fallback = RunTool({"metrics", "--templateDir", root, "--catId",
                                      "Weather#DAILYforecast", "--locale", "en_GB"});
    EXPECT_EQ(fallback.status, 0);
    EXPECT_EQ(fallback.out, "");
    EXPECT_NE(fallback.err.find("Skipping fallback locale en found for requested locale en_GB\n"),
              std::string::npos)
        << fallback.err;

    // Without "Templates/dialog/" in the paths there is no record and no header.
    TempDir plain;
    plain.Write("tree/dialog/a.cat/en.cat.xml", kLocale);
    ProcessResult none = RunTool({"metrics", "--templateDir", (plain.path() / "tree").string()});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    // A match at position 0 means that the error output starts with the closing time line, so no
    // CAT was processed before it.
    EXPECT_EQ(none.err.rfind("tmplforge metrics took ", 0), 0u) << none.err;
}

// Bad arguments and a missing template directory give status 1. A CAT that is missing or has no
// locale files is only reported, and the status checked for the missing one stays 0.
TEST(MetricsCommand, ArgumentErrors) {
    ProcessResult usage = RunTool({"metrics"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out.rfind("\n  tmplforge metrics --templateDir <dir> [--catId <id>]", 0), 0u)
        << usage.out;
    // The text compared is 16 characters long, 14 for the words and 2 for the newlines.
    EXPECT_EQ(usage.out.substr(usage.out.size() - 16), "all CAT files.\n\n");
    ProcessResult missing = RunTool({"metrics", "--catId", "x"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "--templateDir argument required for tmplforge metrics\n");
    ProcessResult wrong = RunTool({"metrics", "--templateDir", "/nonexistent/tree"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "Template directory does not exist: /nonexistent/tree\n");
    TempDir dir;
    // Writing an unrelated file creates the CAT directory without giving it any locale file.
    dir.Write("t/dialog/empty.cat/readme.txt", "");
    const std::string root = (dir.path() / "t").string();
    ProcessResult noCat = RunTool({"metrics", "--templateDir", root, "--catId", "missing"});
    EXPECT_EQ(noCat.status, 0);
    EXPECT_EQ(noCat.out, "");
    EXPECT_EQ(noCat.err.rfind("CAT does not exist: " + root + "/dialog/missing.cat\n", 0), 0u)
        << noCat.err;
    ProcessResult noLocale = RunTool({"metrics", "--templateDir", root, "--catId", "empty"});
    EXPECT_EQ(
        noLocale.err.rfind(
            "Cannot find any locale files in CAT directory: " + root + "/dialog/empty.cat\n", 0),
        0u)
        << noLocale.err;
}
