/*
 * Starts a program with posix_spawnp, feeds its standard input and an optional configuration
 * descriptor, and collects its output. Descriptors are created close-on-exec and handed over by
 * dup2, so the child gets just the ones meant for it. A poll loop then writes and reads in turn
 * until the output ends, and waitpid collects the exit status. Setup failures return a result
 * whose `started` is still false.
 */
#include "render/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

constexpr size_t kMaxOutput = 16 * 1024 * 1024;

// Resetting the number to -1 makes repeated calls harmless. The loop below also reads -1 as "this
// end is finished".
void CloseIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcessResult RunChildProcess(const std::vector<std::string>& argv,
                                   const ChildProcessOptions& options) {
    ChildProcessResult result;
    // The size limit matters because the text is written before a reader exists; more than the
    // pipe holds would block forever.
    if (argv.empty() || options.configText.size() > kMaxConfigText) return result;

    // Standard input is one end of a socket pair so that writing to a child that has gone away
    // fails with an error (MSG_NOSIGNAL) instead of a signal.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int config[2] = {-1, -1};
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    bool ok = devNull >= 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) == 0 &&
              ::pipe2(output, O_CLOEXEC) == 0;
    if (ok && options.configFd >= 0) {
        // The configuration text fits in the pipe, so it is written whole before the start.
        ok = ::pipe2(config, O_CLOEXEC) == 0 &&
             ::write(config[1], options.configText.data(), options.configText.size()) ==
                 static_cast<ssize_t>(options.configText.size());
        // The child sees the end of its configuration only once no write end is left open.
        CloseIfOpen(config[1]);
        if (ok && config[0] <= options.configFd) {
            // Keep the pipe's own number clear of the numbers the child's descriptors take.
            int moved = ::fcntl(config[0], F_DUPFD_CLOEXEC, options.configFd + 1);
            CloseIfOpen(config[0]);
            config[0] = moved;
            ok = moved >= 0;
        }
    }
    ::shutdown(input[0], SHUT_WR);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (ok) {
        // The copies made by dup2 lose the close-on-exec flag, while the originals close when the
        // program starts.
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, options.mergeStderr ? output[1] : devNull,
                                         STDERR_FILENO);
        // Must come last: configFd may be the number of a descriptor used as a source above. If
        // devNull is 3 and configFd is 3, standard error has to be taken from it first.
        if (options.configFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, config[0], options.configFd);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (ok) ok = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    CloseIfOpen(input[0]);
    // The parent's copy of the write end has to go, or reading would never reach end of file and
    // the loop would not finish.
    CloseIfOpen(output[1]);
    CloseIfOpen(config[0]);
    CloseIfOpen(devNull);
    if (!ok) {
        CloseIfOpen(input[1]);
        CloseIfOpen(output[0]);
        return result;
    }
    result.started = true;

    size_t written = 0;
    if (options.input.empty()) CloseIfOpen(input[1]);
    // Input and output are served together, since a child that fills its output pipe while the
    // parent is still sending would leave both waiting.
    while (output[0] >= 0) {
        pollfd fds[2] = {{output[0], POLLIN, 0}, {input[1], POLLOUT, 0}};
        int count = input[1] >= 0 ? 2 : 1;
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Writable means that some room is free, not enough for the whole rest, so the send
            // must not wait. Partial sends advance `written`.
            ssize_t n = ::send(input[1], options.input.data() + written,
                               options.input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) written += static_cast<size_t>(n);
            // An error such as a closed reader ends the input but not the run; the child's output
            // is still collected.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
                CloseIfOpen(input[1]);
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            char buffer[8192];
            ssize_t n = ::read(output[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                CloseIfOpen(output[0]);
            } else if (result.output.size() < kMaxOutput) {
                result.output.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    CloseIfOpen(input[1]);
    CloseIfOpen(output[0]);
    int status = 0;
    // Waiting again after an interrupting signal makes sure the child is reaped and `status` is
    // filled in.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
