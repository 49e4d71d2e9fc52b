#pragma once

#include <string_view>

namespace vesk::phrasio {

// The engine's log. Lines go to standard error, or to standard output while
// SetOutputToStdout(true) is in force; debug lines are written only while
// SetLogDebugMessages(true) is in force. A line reads "[<level>] <message>".
class Log {
  public:
    static void Debug(std::string_view message);
    static void Info(std::string_view message);
    static void Warn(std::string_view message);
    static void Error(std::string_view message);

    static void SetLogDebugMessages(bool on);
    static void SetOutputToStdout(bool on);
    static bool LogDebugMessages();
    static bool OutputToStdout();
};

}  // namespace vesk::phrasio
