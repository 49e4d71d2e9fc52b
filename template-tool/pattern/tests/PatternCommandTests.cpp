/*
 * Runs "pattern" command lines that end before a sub-command does any work, and compares exit
 * status and output exactly.
 */
#include <gtest/gtest.h>

#include "ToolProcess.h"

namespace {

TEST(PatternCommand, DispatchFailures) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Help and the bare command expect status 1 with empty output, even where "-h" stands in an
    // option's place for a value. "Validate" is unsupported because sub-command names are
    // case-sensitive.
    const Case cases[] = {
        {{"pattern"}, ""},
        {{"pattern", "validate"},
         "error: Insufficient arguments specified for tmplforge pattern\n"},
        {{"pattern", "validate", "--help"}, ""},
        {{"pattern", "create", "--templateDir", "-h"}, ""},
        {{"pattern", "Validate", "--templateDir", "x"},
         "error: Unsupported sub-command for tmplforge pattern\n"},
        {{"pattern", "rename", "--templateDir", "x"},
         "error: Unsupported sub-command for tmplforge pattern\n"},
    };
    for (const auto& c : cases) {
        ProcessResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
