#include "phrasio/Log.h"

#include <cstdio>

namespace vesk::phrasio {

namespace {

bool gDebugMessages = false;
bool gToStdout = false;

void Write(const char* level, std::string_view message) {
    FILE* out = gToStdout ? stdout : stderr;
    std::fprintf(out, "[%s] %.*s\n", level, static_cast<int>(message.size()), message.data());
    std::fflush(out);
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
