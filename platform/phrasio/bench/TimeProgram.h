// For the tool's benchmarks: runs a program from an argument vector (no shell), found on PATH,
// with its output discarded, and answers the wall-clock seconds it took.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

inline double TimeProgram(const std::vector<std::string>& argv, int* status = nullptr) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int waited = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        waitpid(pid, &waited, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (status) *status = waited;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
