// Testing face of the unified log: a capture hook that sees every line (all levels, signposts
// included) as it would be written, private values already redacted or not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "system/Log.h"
#include "system/Signpost.h"

struct LogRecord {
    std::string subsystem;
    std::string category;
    os_log_type_t type = OS_LOG_TYPE_DEFAULT;
    std::string message;  // the formatted text
    bool isSignpost = false;
    os_signpost_type_t signpostType = OS_SIGNPOST_EVENT;
    os_signpost_id_t signpostID = 0;
    std::string signpostName;
};

// Sends every log line to `hook` as well (on the logging thread); an empty hook removes it.
// With `quiet`, lines are not written to standard error or the log file while the hook is set.
void LogTestingSetCaptureHook(std::function<void(const LogRecord&)> hook, bool quiet = true);
// Forgets the cached log configuration, so that the next line reads the file again.
void LogTestingReloadConfiguration();

// Collects the lines of its lifetime (installs the hook; only one at a time).
class LogCapture {
  public:
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    // True when a line's message equals `message` exactly.
    bool contains(std::string_view message) const;
    // True when a line's message contains `fragment`.
    bool containsFragment(std::string_view fragment) const;
    void clear();

  private:
    // Shared with the hook, so that a line still being delivered on another thread when the
    // capture ends lands in storage that is still alive.
    struct Store {
        std::mutex mutex;
        std::vector<LogRecord> records;
    };
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
};
