/*
 * Calls the string helpers of enum generation in-process and compares their exact results, so a
 * naming rule can be checked without running the tool.
 */
#include <gtest/gtest.h>

#include "metadata/GenerateEnumCode.h"

namespace {

TEST(GenerateEnumCodeTest, CaseNames) {
    EnumConfig entry;
    entry.cases = {{"xl", "extra big"}, {"s", "small-one"}};
    struct Case {
        std::string value;
        std::string style;
        bool configured;
        std::string expected;
    };
    // Unconfigured values test the clean-up: in "2x-large" the dash becomes an underscore and the
    // leading digit gains one, giving _2x_large. Configured names are cleaned too: "s" maps to
    // "small-one" and ends as small_one. "m" has no entry, so the value itself is used.
    const std::vector<Case> cases = {
        {"2x-large", "none", false, "_2x_large"}, {"2x-large", "upper", false, "_2X_LARGE"},
        {"o'clock", "none", false, "o_clock"},    {"3.5", "none", false, "_3_5"},
        {"Big One", "lower", false, "big_one"},   {"", "none", false, ""},
        {"xl", "none", true, "extra_big"},        {"xl", "upper", true, "EXTRA_BIG"},
        {"s", "none", true, "small_one"},         {"m", "none", true, "m"},
    };
    for (const Case& c : cases) {
        MetadataOptions options;
        options.mTarnixCaseStyle = c.style;
        EXPECT_EQ(EnumCaseName(c.value, options, c.configured ? &entry : nullptr), c.expected)
            << c.value << " " << c.style;
    }
}

TEST(GenerateEnumCodeTest, NamesHeaderAndLiterals) {
    EXPECT_EQ(DefaultEnumName("size"), "SizeSemantic");
    EXPECT_EQ(DefaultEnumName(""), "Semantic");
    EXPECT_EQ(
        GeneratedFileHeader("A.tarnix"),
        "//\n// A.tarnix\n//\n// GENERATED CODE. You shouldn't be editing this file.\n//\n\n");
    EXPECT_EQ(EscapeStringLiteral("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

}  // namespace
