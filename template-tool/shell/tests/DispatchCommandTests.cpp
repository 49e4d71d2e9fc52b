#include <gtest/gtest.h>

#include "ToolProcess.h"

namespace {

struct DispatchCase {
    std::vector<std::string> args;
    int status;
    std::string out;
};

TEST(DispatchCommand, AnswersVersionQuestionsAndRefusesUnknownWords) {
    const DispatchCase cases[] = {
        {{}, 1, ""},
        {{"nosuchcommand"}, 1, ""},
        {{"--version"}, 0, "3302.12.1\n"},
        {{"nosuchcommand", "--version"}, 0, "3302.12.1\n"},
        {{"--minVersion", "3302.12.1"}, 0, "Minimum version met\n"},
        {{"--minVersion", "3302.12"}, 0, "Minimum version met\n"},
        {{"--minVersion", "3000.99.99"}, 0, "Minimum version met\n"},
        {{"--minVersion", "3302.12.2"}, 1, "Minimum version not met\n"},
        {{"--minVersion", "3303"}, 1, "Minimum version not met\n"},
        {{"--minVersion", "not-a-version"}, 1, "Minimum version not met\n"},
        {{"--minVersion"}, 1, "Minimum version not met\n"},
        // A command word, in any case, runs its command and the version options are ignored
        // (execute then reports its missing template directory); a help option anywhere makes
        // the command fail silently.
        {{"EXECUTE", "--version"}, 0, "Error: no --templateDir option specified\n"},
        {{"Execute", "--minVersion", "1"}, 0, "Error: no --templateDir option specified\n"},
        {{"execute", "--templateDir", "t", "--catId", "-h", "--locale", "en"}, 1, ""},
    };
    for (const auto& c : cases) {
        ProcessResult r = RunTool(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(DispatchCommand, WaitsWhileThePauseFileExists) {
    TempDir dir;
    dir.Write("pause.txt", "");
    // The file goes away while the tool sleeps; the tool then runs its command.
    std::string script = "(sleep 1; rm pause.txt) & exec \"$0\" --version";
    ProcessOptions options;
    options.cwd = dir.path();
    ProcessResult r = RunProcess({"sh", "-c", script, ToolPath()}, options);
    EXPECT_EQ(r.status, 0);
    std::string pauseLine =
        "Pause for 5 seconds while the file [" + (dir.path() / "pause.txt").string() + "] exists\n";
    EXPECT_EQ(r.out, pauseLine + "3302.12.1\n");
}

}  // namespace
