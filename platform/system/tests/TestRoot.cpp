/*
 * Gives a test its private device root and runs the helper program over two pipes. startHelper
 * creates the pipes and spawns the child, readLine and writeLine talk through them, and waitHelper
 * closes them and collects the exit status, so a started helper needs a waitHelper call.
 */
#include "TestRoot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "system/LogTesting.h"

extern char** environ;

TestRoot::TestRoot() : root_("nsystem-root"), path_(root_.path()) {
    if (path_.empty()) throw std::runtime_error("mkdtemp failed");
    // Comes after root_ is set up, so that the log settings are read from the new root.
    LogTestingReloadConfiguration();
}

TestRoot::~TestRoot() {
    LogTestingReloadConfiguration();
}

void TestRoot::write(const std::string& platformPath, const std::string& text) const {
    // Joined as strings, because the path operator "/" would drop the root in front of an absolute
    // platform path.
    std::filesystem::path p = path_ + platformPath;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string TestRoot::read(const std::string& platformPath) const {
    std::ifstream in(path_ + platformPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

HelperRun startHelper(const std::string& helper, const std::vector<std::string>& args) {
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; otherwise it would hold its own
    // input open and never see its end.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> all{helper};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into `all`, which must not change until the spawn is done.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    HelperRun run;
    int rc = posix_spawn(&run.pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // With this copy open, reads from the helper would never reach end of file.
    close(fromChild[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    run.in = toChild[1];
    run.out = fromChild[0];
    return run;
}

std::string readLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

void writeLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    ssize_t n = ::write(fd, text.data(), text.size());
    (void)n;
}

int waitHelper(HelperRun& run) {
    // Must precede the wait: a helper that reads until its input closes would otherwise never end.
    if (run.in >= 0) close(run.in);
    run.in = -1;
    int status = 0;
    waitpid(run.pid, &status, 0);
    if (run.out >= 0) close(run.out);
    run.out = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
