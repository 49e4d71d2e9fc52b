#include "phrasio/Log.h"

#include <cstdio>
#include <string>

namespace vesk::phrasio {

namespace {

bool gDebugMessages = false;
bool gToStdout = false;

// Writes "[<level>] <message>" and a newline as one piece (one write on an unbuffered stream).
// The message ends at its first NUL byte, as the C library's "%s" ends it.
void Write(std::string_view level, std::string_view message) {
    FILE* out = gToStdout ? stdout : stderr;
    message = message.substr(0, message.find('\0'));
    static thread_local std::string line;
    line.assign(1, '[').append(level).append("] ").append(message).append(1, '\n');
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    if (line.capacity() > 4096) std::string().swap(line);
}

}  // namespace

void Log::Debug(std::string_view message) {
    if (gDebugMessages) Write("debug", message);
}
void Log::Info(std::string_view message) {
    Write("info", message);
}
void Log::Warn(std::string_view message) {
    Write("warn", message);
}
void Log::Error(std::string_view message) {
    Write("error", message);
}

void Log::SetLogDebugMessages(bool on) {
    gDebugMessages = on;
}
void Log::SetOutputToStdout(bool on) {
    gToStdout = on;
}
bool Log::LogDebugMessages() {
    return gDebugMessages;
}
bool Log::OutputToStdout() {
    return gToStdout;
}

}  // namespace vesk::phrasio
