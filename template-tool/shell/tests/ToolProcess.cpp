/*
 * Starts a child program with its three standard streams on pipes, feeds it input and gathers its
 * output until both output streams close or the deadline passes, then reaps it. RunTool puts the
 * path of the tested binary in front of the arguments and hands over to RunProcess. TempDir and
 * ReadFile give tests a scratch directory and a way to read back what the program wrote there.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Builds "KEY=value" strings from the current environment with the extra entries laid over it. The
// map keeps one value per key, so an extra entry replaces an inherited one.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // Splits at the first equals sign, so "A=b=c" gives key "A" and value "b=c".
        auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : extra) merged[key] = value;
    std::vector<std::string> out;
    for (const auto& [key, value] : merged) out.push_back(key + "=" + value);
    return out;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    int in[2], out[2], err[2];
    // Close-on-exec leaves the child just the copies made by dup2 at 0, 1 and 2. Otherwise it
    // would also hold the write end of its own input and never see the end of it.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    }

    // These arrays only point into argv and envStrings, which must therefore stay alive and
    // unchanged until the spawn call returns. Each array ends with a null pointer, as the call
    // requires.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings = MergedEnvironment(options.env);
    std::vector<char*> env;
    for (auto& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid = 0;
    // A name without a slash is looked up in PATH, which lets the fallback "tmplforge" work. The
    // error comes back as the return value, not in errno.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held a write end itself, reading the output
    // would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }

    // A child may exit without reading its input. With the signal ignored, the write then fails
    // with an error instead of killing the test process. The setting applies to the whole process
    // and stays in force.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (options.input.empty()) close(in[1]), in[1] = -1;
    // Writes must not block: with a large input, parent and child could each wait on a full pipe
    // for the other to read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        int n = in[1] >= 0 ? 3 : 2;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline covers the whole run, so the remaining time is worked out anew each round.
        // A killed child has no normal exit and ends with status -1.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        char buffer[65536];
        auto drain = [&](pollfd& fd, std::string& sink, bool& open) {
            // A hang-up can arrive with data still in the pipe, so it leads to a read too; only a
            // read of zero bytes or a real error closes the stream.
            if (!open || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd.fd, buffer, sizeof buffer);
            if (got > 0) {
                sink.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                open = false;
            }
        };
        drain(fds[0], result.out, outOpen);
        drain(fds[1], result.err, errOpen);
        if (n == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put =
                write(in[1], options.input.data() + written, options.input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            // Closing the pipe after the last byte is what tells the child that its input has
            // ended.
            if (put < 0 || written == options.input.size()) close(in[1]), in[1] = -1;
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ToolPath() {
    const char* path = std::getenv("TMPLFORGE");
    return path ? path : "tmplforge";
}

ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options) {
    std::vector<std::string> argv{ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, options);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nerith-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the directory. On failure the path
    // stays empty, and the destructor then removes nothing.
    char* made = mkdtemp(pattern.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::path();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& text) const {
    std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
    return full;
}

// Gives the bytes unchanged; a file that cannot be opened reads as an empty string, without an
// error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
