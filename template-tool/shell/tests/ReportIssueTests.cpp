/*
 * Runs ReportError and ReportWarning through combinations of the quiet and errorsOnly switches,
 * and compares both the captured standard output and the returned bool. The switches live in one
 * shared object, which the test sets before each case and resets at the end.
 */
#include <gtest/gtest.h>

#include "shell/ReportIssue.h"

namespace {

struct ReportCase {
    bool quiet;
    bool errorsOnly;
    std::string level;
    std::string path;
    unsigned long line;
    std::string printed;
    bool result;
};

TEST(ReportIssue, PrintsOneLinePerFindingUnderTheSwitches) {
    const ReportCase cases[] = {
        {false, false, "error", "", 7, "error: msg\n", false},
        {false, false, "warning", "a/b.xml", 0, "a/b.xml: warning: msg\n", false},
        {false, false, "error", "a/b.xml", 12, "a/b.xml:12: error: msg\n", false},
        {false, true, "warning", "a.xml", 3, "", true},
        {false, true, "error", "a.xml", 3, "a.xml:3: error: msg\n", false},
        {true, false, "warning", "a.xml", 3, "", false},
        {true, false, "error", "a.xml", 3, "", false},
        {true, true, "warning", "a.xml", 3, "", true},
        {true, true, "error", "a.xml", 3, "", false},
    };
    for (const auto& c : cases) {
        ReportSettings::Shared() = {c.quiet, c.errorsOnly};
        testing::internal::CaptureStdout();
        bool result = c.level == "error" ? ReportError("msg", c.path, c.line)
                                         : ReportWarning("msg", c.path, c.line);
        std::string printed = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(c.level + " " + c.path + " quiet=" + std::to_string(c.quiet) +
                     " errorsOnly=" + std::to_string(c.errorsOnly));
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(result, c.result);
    }
    // The settings outlive this test, so the defaults are put back for whatever runs next in the
    // process.
    ReportSettings::Shared() = {};
}

}  // namespace
