/*
 * Passes each message to the installed handler, or else writes it to stderr with the program name
 * and process id. One mutex guards both the handler and the writing.
 */
#include "fundra/FKLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>

#include "fundra/FKLogTesting.h"
#include "fundra/FKProcessShared.h"

namespace {
std::mutex gLogMutex;
std::function<void(const std::string&)>& handler() {
    // Never destroyed: any thread may log while the process exits.
    static FKNoDestroy<std::function<void(const std::string&)>> h;
    return h.get();
}
}  // namespace

void FKLog(const std::string& message) {
    std::function<void(const std::string&)> h;
    {
        std::lock_guard<std::mutex> lock(gLogMutex);
        // Copied so that the handler runs with the mutex released and can itself log or replace
        // the handler without deadlock.
        h = handler();
    }
    if (h) {
        h(message);
        return;
    }
    std::string line = std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) +
                       "] " + message + "\n";
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void FKLogSetHandlerForTesting(std::function<void(const std::string&)> handler_) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    handler() = std::move(handler_);
}
