/*
 * Checks the dispatcher mostly from outside, by running the built tool and comparing its exit
 * status and output. The pause loop is tested twice: in this process with a counting sleep, and in
 * a child process with the real interval.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ToolProcess.h"
#include "shell/WaitWhilePaused.h"

namespace {

struct DispatchCase {
    // Excludes the program name, so an empty list stands for a call without a command.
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
        // Names the failing argument list, since the cases share the same expectations.
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// In-process: the loop prints its line before each sleep and ends once the file is gone.
TEST(DispatchCommand, WaitsWhileThePauseFileExists) {
    TempDir dir;
    // The working directory belongs to the whole process, and the pause file is looked up in it,
    // so it is changed here and put back before the scratch directory goes.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    dir.Write("pause.txt", "");
    int sleeps = 0;
    testing::internal::CaptureStdout();
    WaitWhilePaused([&] {
        // The file goes during the third sleep, so the fourth check ends the loop after three
        // printed lines.
        if (++sleeps == 3) std::filesystem::remove(dir.path() / "pause.txt");
    });
    const std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(previous);
    const std::string pauseLine =
        "Pause for 5 seconds while the file [" + (dir.path() / "pause.txt").string() + "] exists\n";
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(out, pauseLine + pauseLine + pauseLine);

    // No file, no pause.
    testing::internal::CaptureStdout();
    WaitWhilePaused([&] { ADD_FAILURE() << "slept without a pause file"; });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The tool itself pauses before its command: the file is removed once the pause line is seen,
// and the command then runs.
TEST(DispatchCommand, ToolPausesBeforeItsCommand) {
    TempDir dir;
    dir.Write("pause.txt", "");
    int output[2];
    // Close-on-exec keeps the pipe's own descriptors out of the tool. The copy made by dup2 does
    // not inherit the flag, so standard output stays open.
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    // Both strings are made before the fork, so the child needs only system calls until it becomes
    // the tool.
    const std::string tool = ToolPath();
    const std::string cwd = dir.path().string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        // Status 127 marks a child that could not start the tool; the exit check below then fails.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execl(tool.c_str(), tool.c_str(), "--version", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    const std::string pauseLine =
        "Pause for 5 seconds while the file [" + (dir.path() / "pause.txt").string() + "] exists\n";
    std::string out;
    char buffer[256];
    bool removed = false;
    for (;;) {
        pollfd ready{output[0], POLLIN, 0};
        // Gives up after 30 seconds without output, which leaves ample room for the five-second
        // pause.
        if (::poll(&ready, 1, 30000) <= 0) break;
        ssize_t n = ::read(output[0], buffer, sizeof buffer);
        // Reading ends when the child exits: the parent has closed its own write end, so no writer
        // is left.
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        // Searches all the text so far, because the line may arrive in several reads. The flag
        // makes sure the file is removed only once.
        if (!removed && out.find(pauseLine) != std::string::npos) {
            std::filesystem::remove(dir.path() / "pause.txt");
            removed = true;
        }
    }
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The file is removed during the first sleep, so exactly one pause line precedes the version.
    EXPECT_EQ(out, pauseLine + "3302.12.1\n");
}

}  // namespace
