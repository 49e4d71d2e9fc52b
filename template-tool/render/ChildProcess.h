#pragma once

#include <string>
#include <vector>

// A child program started from an argument vector (found on PATH when the first element has
// no "/"), never through a shell, and waited for.
struct ChildProcessOptions {
    std::string input;         // written to the child's standard input (then closed)
    bool mergeStderr = false;  // standard error joins the captured standard output
    int configFd = -1;         // when >= 0: this descriptor of the child reads `configText`
    std::string configText;    // at most kMaxConfigText bytes
};

struct ChildProcessResult {
    bool started = false;  // false when the program could not be started
    int exitStatus = -1;   // exit status, or -1 when it did not exit normally
    std::string output;    // its standard output (and standard error when merged)
};

inline constexpr size_t kMaxConfigText = 16 * 1024;

// Standard error is discarded unless merged. The captured output is bounded (16 MiB).
ChildProcessResult RunChildProcess(const std::vector<std::string>& argv,
                                   const ChildProcessOptions& options);
