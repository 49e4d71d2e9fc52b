// intenthost with an extension that answers twice or after the time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fundra/DeviceRootTesting.h"

namespace {

// A status of -1 means that the pipe could not be made or that the program did not exit by itself.
struct HostRun {
    int status = -1;
    std::string out;
};

HostRun run(const std::string& description, const std::string& transactions) {
    HostRun r;
    int out[2];
    // Close-on-exec keeps both pipe ends out of the new program. The copy that dup2 puts on
    // descriptor 1 does not inherit the flag, so standard output stays open across exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return r;
    pid_t pid = ::fork();
    // The child leaves with 127 when exec fails, using _exit so that the test process's exit
    // handlers and copied buffers are not run or flushed a second time.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(INTENTHOST_PROGRAM, "intenthost", "run", description.c_str(), transactions.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's own write end is closed by now; while it was open, read would never report the
    // end of the output.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, size_t(n));
    ::close(out[0]);
    // Waiting comes after the output is drained, since a child blocked on a full pipe would never
    // exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(IntentHost, SecondAnswersAndMissedTimeLimitsAreReported) {
    FKTemporaryDeviceRoot root("intenthost");
    root.write("/etc/log.conf", "stderr = 0\n");
    // The limit of 0.1 s is far below the 3 s after which the extension answers the play-sound
    // intent.
    root.write("/ext/Misbehaving.json",
               std::string(R"({"Identifier": "com.korvane.test.Misbehaving", "Module": ")") +
                   MISBEHAVING_MODULE + R"(", "PrincipalClass": "Misbehaving",
                   "Intents": ["PUStopAnnouncementIntent", "PUPlayAnnouncementSoundIntent"],
                   "CallTimeLimit": 0.1})");
    root.write("/stop.json",
               R"([{"intent": {"class": "PUStopAnnouncementIntent", "identifier": "T"}}])");
    HostRun r = run(root.path() + "/ext/Misbehaving.json", root.path() + "/stop.json");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(
        r.out.find(
            R"("step":"handle","handler":"Misbehaving","handlerObject":1,"result":{"code":3)"),
        std::string::npos)
        << r.out;
    // The first answer, code 3, stays the step's result, and the second, code 4, is reported as a
    // separate event.
    EXPECT_NE(r.out.find(R"("event":"second answer","result":{"code":4)"), std::string::npos)
        << r.out;

    root.write("/sound.json",
               R"([{"intent": {"class": "PUPlayAnnouncementSoundIntent", "identifier": "P"}}])");
    r = run(root.path() + "/ext/Misbehaving.json", root.path() + "/sound.json");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(R"("error":"no answer within 0.1 s")"), std::string::npos) << r.out;
}
