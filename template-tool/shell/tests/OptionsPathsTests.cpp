/*
 * Checks the option, path, string and version helpers with literal inputs and the exact results
 * expected of them. The tests touch no files and start no process. They share nothing either, so
 * they can run alone or in another order. Most of the cases sit at edges: repeated options, a
 * missing value, doubled slashes, hidden files and malformed versions.
 */
#include <gtest/gtest.h>

#include <utility>

#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "shell/Prologue.h"

using namespace vesk::phrasio;

namespace {

TEST(Options, FindValuesAnywhereInTheVector) {
    // The vector holds "--a" twice and ends in an option with nothing after it, so one input
    // covers a repeated option, a flag and a missing value.
    const Arguments args{"tool", "cmd", "--a", "1", "--flag", "--a", "2", "--last"};
    EXPECT_TRUE(OptionExists(args, "--flag"));
    EXPECT_FALSE(OptionExists(args, "--none"));
    EXPECT_EQ(GetOption(args, "--a"), "1");
    // An option without a value reads like an absent one, as an empty string; a caller that must
    // tell them apart needs OptionExists.
    EXPECT_EQ(GetOption(args, "--last"), "");
    EXPECT_EQ(GetOption(args, "--none"), "");
    EXPECT_EQ(GetMultipleOptions(args, "--a"), (std::vector<std::string>{"1", "2"}));

    Arguments copy = args;
    // A pop removes only the first "--a" together with its "1"; the later pair "--a", "2" has to
    // survive in the copy.
    EXPECT_EQ(PopStringOption(copy, "--a"), "1");
    EXPECT_TRUE(PopOption(copy, "--flag"));
    EXPECT_EQ(copy, (Arguments{"tool", "cmd", "--a", "2", "--last"}));
    EXPECT_EQ(GetExecutableName({"/usr/bin/tmplforge"}), "tmplforge");
}

TEST(Options, HelpIsFoundEvenAsAnOptionValue) {
    EXPECT_TRUE(HasHelpOption({"t", "execute", "--catId", "-h"}));
    EXPECT_TRUE(HasHelpOption({"t", "execute", "--help"}));
    EXPECT_FALSE(HasHelpOption({"t", "execute", "--helper"}));
}

TEST(Paths, SplitAndJoinPieces) {
    struct Case {
        std::string path, dir, base, noExt;
    };
    // Only the last extension goes, so "en.cat.xml" becomes "en.cat", and the leading dot of
    // ".hidden" starts no extension.
    const Case cases[] = {
        {"a/b/en.cat.xml", "a/b", "en.cat.xml", "a/b/en.cat"},
        {"dialog/x#y.cat/", "dialog", "x#y.cat", "dialog/x#y"},
        {"/top", "/", "top", "/top"},
        {"plain", "", "plain", "plain"},
        {"dir.d/.hidden", "dir.d", ".hidden", "dir.d/.hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DirName(c.path), c.dir);
        EXPECT_EQ(BaseName(c.path), c.base);
        // RemoveExtension gets the path without its closing slash, while DirName and BaseName must
        // cope with the slash themselves.
        std::string trimmed = c.path.back() == '/' ? c.path.substr(0, c.path.size() - 1) : c.path;
        EXPECT_EQ(RemoveExtension(trimmed), c.noExt);
    }
    EXPECT_EQ(JoinPath("a/", "/b"), "a/b");
    EXPECT_EQ(JoinPath("", "b"), "b");
    EXPECT_EQ(JoinPath("/", "b"), "/b");
    // The in-place join gives what JoinPath gives, also in a string that held a longer path.
    const std::pair<const char*, const char*> joins[] = {
        {"a", "b"}, {"a/", "/b"}, {"a//", "b/"}, {"", "b"},  {"a", ""}, {"a/", ""},
        {"/", "b"}, {"//", "b"},  {"a", "///"},  {"/", "/"}, {"", ""},  {"a/b", "c/d"},
    };
    // Starts longer than any joined result, so characters left over from an earlier, longer path
    // would show up in the comparison.
    std::string room = "a/much/longer/path/that/was/here/before/it/all";
    for (const auto& [left, right] : joins) {
        room.assign(left);
        AppendPath(room, right);
        EXPECT_EQ(room, JoinPath(left, right)) << left << " + " << right;
    }
    EXPECT_EQ(JoinPath("a//", "b/"), "a/b/");
    EXPECT_EQ(JoinPath("a", "///"), "a");
    EXPECT_TRUE(HasExtension("d/en.cat.xml", "cat.xml"));
    EXPECT_TRUE(HasExtension("d/en.cat.xml", "xml"));
    EXPECT_FALSE(HasExtension("d/xml", "xml"));
    EXPECT_EQ(ExpandPath("/a/./b/../c/"), "/a/c");
}

TEST(Strings, EditTexts) {
    EXPECT_EQ(StringToLower("ExEcUtE"), "execute");
    EXPECT_EQ(StringSplit("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(StringJoin({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(StringReplace("aXbXc", "X", "--"), "a--b--c");
    EXPECT_EQ(StringTrim("\"quoted\"", "\""), "quoted");
    EXPECT_EQ(StringTrim("   "), "");
    EXPECT_EQ(StringFromBool(true), "true");
}

TEST(Options, ComparesVersions) {
    EXPECT_TRUE(VersionLessThanOrEqual("1.2", "1.2.0"));
    // Parts compare as numbers: 9 is below 10, although as text "1.10" would sort before "1.2.9".
    EXPECT_TRUE(VersionLessThanOrEqual("1.2.9", "1.10"));
    EXPECT_FALSE(VersionLessThanOrEqual("1.10", "1.9"));
    // A version with an empty part, or no text at all, is not less than or equal to anything tried
    // here, even 3.
    EXPECT_FALSE(VersionLessThanOrEqual("1..2", "3"));
    EXPECT_FALSE(VersionLessThanOrEqual("", "3"));
}

}  // namespace
