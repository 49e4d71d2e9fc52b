// The unified log: handles, the log configuration, output to standard error and to the log
// file below the device root, signposts and the capture hook.

#include "system/Log.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <shared_mutex>
#include <thread>

#include "Runtime.h"
#include "fundra/DeviceRoot.h"
#include "system/LogTesting.h"
#include "system/Signpost.h"

extern "C" char* program_invocation_short_name;

struct os_log_s {
    std::string subsystem;
    std::string category;
};

namespace {

constexpr std::string_view kConfigFile = "/etc/log.conf";
constexpr std::string_view kLogFile = "/var/log/system.log";

struct Capture {
    std::mutex mutex;
    std::shared_ptr<std::function<void(const LogRecord&)>> hook;
    bool quiet = false;
};
nsys::NoDestroy<Capture> gCapture;
std::atomic<bool> gCaptureOn{false};

// The open log file. Lines are appended under the shared lock (each is one write to a file
// opened for appending, so lines of several threads never mix); opening the file of another
// device root takes the lock alone.
struct Output {
    std::shared_mutex mutex;
    std::string path;
    int fd = -1;
};
nsys::NoDestroy<Output> gOutput;

int levelRank(os_log_type_t type) {
    switch (type) {
        case OS_LOG_TYPE_DEBUG:
            return 0;
        case OS_LOG_TYPE_INFO:
            return 1;
        case OS_LOG_TYPE_DEFAULT:
            return 2;
        case OS_LOG_TYPE_ERROR:
            return 3;
        case OS_LOG_TYPE_FAULT:
            return 4;
    }
    return 2;
}

int rankOfName(const std::string& name, int fallback) {
    if (name == "debug") return 0;
    if (name == "info") return 1;
    if (name == "default") return 2;
    if (name == "error") return 3;
    if (name == "fault") return 4;
    return fallback;
}

// Bumped by LogTestingReloadConfiguration: every thread looks at the file again.
std::atomic<uint64_t> gConfigGeneration{0};

int64_t monotonicNanoseconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The log configuration. Each thread looks at the file's status again once a millisecond has
// passed since its last look, so that the lines of one burst (a request's lines) look once, and
// a change of the file is seen within a millisecond; another device root is looked at at once.
std::shared_ptr<const nsys::ConfigValues> logConfiguration() {
    struct Seen {
        std::string root;  // the device root the values are of
        std::shared_ptr<const nsys::ConfigValues> values;
        int64_t at = 0;
        uint64_t generation = 0;
    };
    thread_local Seen seen;
    constexpr int64_t kLookAgain = 1000000;  // 1 ms
    std::string root = FKDeviceRoot();
    const int64_t now = monotonicNanoseconds();
    const uint64_t generation = gConfigGeneration.load(std::memory_order_acquire);
    if (seen.values && seen.generation == generation && seen.root == root &&
        now - seen.at < kLookAgain)
        return seen.values;
    seen.values = nsys::configValues(kConfigFile);
    seen.root = std::move(root);
    seen.at = now;
    seen.generation = generation;
    return seen.values;
}

// The configuration as one line of a handle sees it.
struct Settings {
    explicit Settings(const os_log_s& handle) : log(handle), values(logConfiguration()) {}
    Settings(const os_log_s& handle, std::shared_ptr<const nsys::ConfigValues> seen)
        : log(handle), values(std::move(seen)) {}
    const os_log_s& log;
    std::shared_ptr<const nsys::ConfigValues> values;
};

// The configuration a line's level check saw, handed to the writing of that line on the same
// thread, so that a written line looks at the file once.
thread_local const os_log_s* tCheckedLog = nullptr;
thread_local std::shared_ptr<const nsys::ConfigValues> tCheckedValues;

Settings settingsForLine(const os_log_s& log) {
    if (tCheckedLog != &log) return Settings(log);
    tCheckedLog = nullptr;
    return Settings(log, std::move(tCheckedValues));
}

// The subsystem's own setting ("<key>.<subsystem>") wins over the general one.
std::string setting(const Settings& s, std::string_view key) {
    const nsys::ConfigValues& values = *s.values;
    if (!s.log.subsystem.empty()) {
        auto own = values.find(std::string(key) + "." + s.log.subsystem);
        if (own != values.end() && !own->second.empty()) return own->second;
    }
    auto general = values.find(key);
    return general == values.end() ? std::string() : general->second;
}

bool flag(const Settings& log, std::string_view key, bool fallback) {
    std::string v = setting(log, key);
    if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
    if (v == "0" || v == "no" || v == "false" || v == "off") return false;
    return fallback;
}

// What the lines of one handle do under one configuration, worked out once per thread: a changed
// file gives new values (the old ones are never changed), and handles live as long as the
// process.
struct Resolved {
    std::shared_ptr<const nsys::ConfigValues> values;
    const os_log_s* log = nullptr;
    int level = 1;
    bool toStderr = true;
    bool toFile = true;
    bool privateData = false;
};

const Resolved& resolved(const Settings& s) {
    thread_local std::array<Resolved, 4> seen;
    thread_local size_t next = 0;
    for (const Resolved& r : seen)
        if (r.log == &s.log && r.values == s.values) return r;
    Resolved& r = seen[next++ % seen.size()];
    r.values = s.values;
    r.log = &s.log;
    r.level = rankOfName(setting(s, "level"), 1);
    r.toStderr = flag(s, "stderr", true);
    r.toFile = flag(s, "file", true);
    r.privateData = flag(s, "private_data", false);
    return r;
}

bool levelWritten(const Settings& log, os_log_type_t type) {
    return levelRank(type) >= resolved(log).level;
}

bool privateAllowed(const Settings& log) {
    return resolved(log).privateData;
}

// Whether a written line would reach either output.
bool anyOutput(const Settings& log) {
    return resolved(log).toStderr || resolved(log).toFile;
}

// The process and thread a line names, asked of the kernel once per process and thread: a
// forked child asks again (its process id differs from the one its threads noted).
std::atomic<pid_t> gPid{0};

pid_t currentPid() {
    pid_t pid = gPid.load(std::memory_order_relaxed);
    if (pid != 0) return pid;
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { gPid.store(0, std::memory_order_relaxed); });
        return true;
    }();
    (void)registered;
    pid = getpid();
    gPid.store(pid, std::memory_order_relaxed);
    return pid;
}

long currentTid() {
    thread_local pid_t notedPid = 0;
    thread_local long tid = 0;
    const pid_t pid = currentPid();
    if (notedPid != pid) {
        tid = static_cast<long>(syscall(SYS_gettid));
        notedPid = pid;
    }
    return tid;
}

const char* levelName(os_log_type_t type) {
    switch (type) {
        case OS_LOG_TYPE_DEBUG:
            return "Debug";
        case OS_LOG_TYPE_INFO:
            return "Info";
        case OS_LOG_TYPE_DEFAULT:
            return "Notice";
        case OS_LOG_TYPE_ERROR:
            return "Error";
        case OS_LOG_TYPE_FAULT:
            return "Fault";
    }
    return "Notice";
}

// Appends "<date> <time>.<microseconds>+0000" of now (UTC); each thread keeps the date and time
// of the second it last wrote in.
void appendTimestamp(std::string& line) {
    double t = SystemClock::unixTime();
    time_t seconds = static_cast<time_t>(t);
    long micros = static_cast<long>((t - static_cast<double>(seconds)) * 1e6);
    thread_local time_t keptSecond = 0;
    thread_local char kept[48];
    thread_local int keptLength = 0;
    if (keptLength <= 0 || seconds != keptSecond) {
        struct tm tm {};
        gmtime_r(&seconds, &tm);
        keptLength =
            std::snprintf(kept, sizeof kept, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        keptSecond = seconds;
    }
    line.append(kept, size_t(std::clamp(keptLength, 0, int(sizeof kept) - 1)));
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06ld+0000", micros);
    line += fraction;
}

// "<program>[<pid>:<tid>] ", kept by each thread for its process.
const std::string& threadTag() {
    thread_local pid_t keptPid = 0;
    thread_local std::string kept;
    const pid_t pid = currentPid();
    if (keptPid != pid || kept.empty()) {
        char tag[160];
        std::snprintf(tag, sizeof tag, "%s[%d:%ld] ", program_invocation_short_name,
                      static_cast<int>(pid), currentTid());
        kept = tag;
        keptPid = pid;
    }
    return kept;
}

// Appends to the log file of the current device root.
void writeFile(const std::string& text) {
    std::string path = nsys::devicePath(kLogFile);
    Output& out = gOutput.get();
    {
        std::shared_lock<std::shared_mutex> lock(out.mutex);
        if (out.fd >= 0 && out.path == path) {
            ssize_t ignored = write(out.fd, text.data(), text.size());
            (void)ignored;
            return;
        }
    }
    std::unique_lock<std::shared_mutex> lock(out.mutex);
    if (out.path != path || out.fd < 0) {
        if (out.fd >= 0) close(out.fd);
        out.path = path;
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) nsys::makeDirectories(path.substr(0, slash), 0755);
        out.fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (out.fd >= 0) {
        ssize_t ignored = write(out.fd, text.data(), text.size());
        (void)ignored;
    }
}

// The lines this thread holds while a LogLineBatch is open.
struct HeldLines {
    int depth = 0;
    pid_t pid = 0;  // the process the held lines are of
    std::string toStderr;
    std::string toFile;
};
thread_local HeldLines tHeld;
constexpr size_t kMostHeld = 16 * 1024;

// A forked child drops the parent's lines it found held: the parent writes them.
void adoptHeld() {
    if (tHeld.pid == currentPid()) return;
    tHeld.toStderr.clear();
    tHeld.toFile.clear();
    tHeld.pid = currentPid();
}

void writeHeld() {
    adoptHeld();
    if (!tHeld.toStderr.empty()) {
        ssize_t ignored = write(STDERR_FILENO, tHeld.toStderr.data(), tHeld.toStderr.size());
        (void)ignored;
        tHeld.toStderr.clear();
    }
    if (!tHeld.toFile.empty()) {
        writeFile(tHeld.toFile);
        tHeld.toFile.clear();
    }
}

void writeLine(const Settings& log, const std::string& line) {
    const Resolved& outputs = resolved(log);
    if (tHeld.depth > 0) {
        adoptHeld();
        if (outputs.toStderr) tHeld.toStderr += line;
        if (outputs.toFile) tHeld.toFile += line;
        if (tHeld.toStderr.size() + tHeld.toFile.size() > kMostHeld) writeHeld();
        return;
    }
    if (outputs.toStderr) {
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    }
    if (outputs.toFile) writeFile(line);
}

void deliver(const Settings& settings, const LogRecord& record, const std::string& body) {
    const os_log_s& log = settings.log;
    std::shared_ptr<std::function<void(const LogRecord&)>> hook;
    bool quiet = false;
    if (gCaptureOn.load()) {
        std::lock_guard<std::mutex> lock(gCapture.get().mutex);
        hook = gCapture.get().hook;
        quiet = gCapture.get().quiet;
    }
    if (hook) (*hook)(record);
    if (quiet) return;
    bool written = record.isSignpost ? levelWritten(settings, OS_LOG_TYPE_DEBUG)
                                     : levelWritten(settings, record.type);
    if (!written) return;
    std::string line;
    line.reserve(96 + log.subsystem.size() + log.category.size() + body.size());
    appendTimestamp(line);
    line += ' ';
    line += threadTag();
    line += '<';
    line += record.isSignpost ? "Signpost" : levelName(record.type);
    line += "> ";
    if (!log.subsystem.empty() || !log.category.empty()) {
        line += '[';
        line += log.subsystem;
        line += ':';
        line += log.category;
        line += "] ";
    }
    line += body;
    line += '\n';
    writeLine(settings, line);
}

const os_log_s& resolve(const os_log_t& log) {
    return log ? *log : *os_log_default();
}

}  // namespace

os_log_t os_log_create(const char* subsystem, const char* category) {
    static nsys::NoDestroy<std::mutex> mutex;
    static nsys::NoDestroy<std::map<std::pair<std::string, std::string>, os_log_t>> handles;
    std::pair<std::string, std::string> key(subsystem ? subsystem : "", category ? category : "");
    std::lock_guard<std::mutex> lock(mutex.get());
    auto& slot = handles.get()[key];
    if (!slot) slot = std::make_shared<os_log_s>(os_log_s{key.first, key.second});
    return slot;
}

const os_log_t& os_log_default() {
    static nsys::NoDestroy<os_log_t> handle(std::make_shared<os_log_s>());
    return handle.get();
}

std::string os_log_get_subsystem(const os_log_t& log) {
    return resolve(log).subsystem;
}
std::string os_log_get_category(const os_log_t& log) {
    return resolve(log).category;
}

bool os_log_type_enabled(const os_log_t& log, os_log_type_t type) {
    return levelWritten(Settings(resolve(log)), type);
}

namespace oslog_detail {

bool wanted(const os_log_t& log, os_log_type_t type) {
    Settings settings(resolve(log));
    // A line no output takes and no capture sees is not even formatted.
    if (!gCaptureOn.load() && !(levelWritten(settings, type) && anyOutput(settings))) return false;
    tCheckedLog = &settings.log;
    tCheckedValues = std::move(settings.values);
    return true;
}

namespace {
LogRecord makeRecord(const Settings& settings, os_log_type_t type, std::string_view fmt,
                     std::span<const Argument> arguments) {
    LogRecord record;
    record.subsystem = settings.log.subsystem;
    record.category = settings.log.category;
    record.type = type;
    record.message = format(fmt, arguments, privateAllowed(settings));
    return record;
}
}  // namespace

void emit(const os_log_t& handle, os_log_type_t type, std::string_view fmt,
          std::span<const Argument> arguments) {
    const Settings settings = settingsForLine(resolve(handle));
    LogRecord record = makeRecord(settings, type, fmt, arguments);
    deliver(settings, record, record.message);
}

void emitSignpost(const os_log_t& handle, os_signpost_type_t type, os_signpost_id_t id,
                  std::string_view name, std::string_view fmt,
                  std::span<const Argument> arguments) {
    const Settings settings(resolve(handle));
    LogRecord record = makeRecord(settings, OS_LOG_TYPE_DEFAULT, fmt, arguments);
    record.isSignpost = true;
    record.signpostType = type;
    record.signpostID = id;
    record.signpostName = std::string(name);
    const char* kind = type == OS_SIGNPOST_INTERVAL_BEGIN ? "begin"
                       : type == OS_SIGNPOST_INTERVAL_END ? "end"
                                                          : "event";
    char head[96];
    std::snprintf(head, sizeof head, "%s id=%llu ", kind, static_cast<unsigned long long>(id));
    deliver(settings, record,
            head + record.signpostName + (record.message.empty() ? "" : " ") + record.message);
}

}  // namespace oslog_detail

os_signpost_id_t os_signpost_id_generate(const os_log_t&) {
    static std::atomic<uint64_t> next{1};
    for (;;) {
        uint64_t id = next.fetch_add(1);
        if (id != OS_SIGNPOST_ID_NULL && id != OS_SIGNPOST_ID_INVALID &&
            id != OS_SIGNPOST_ID_EXCLUSIVE)
            return id;
    }
}

os_signpost_id_t os_signpost_id_make_with_pointer(const os_log_t&, const void* pointer) {
    uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    if (id == OS_SIGNPOST_ID_NULL || id == OS_SIGNPOST_ID_INVALID) return OS_SIGNPOST_ID_INVALID;
    return id;
}

bool os_signpost_enabled(const os_log_t& log) {
    return gCaptureOn.load() || levelWritten(Settings(resolve(log)), OS_LOG_TYPE_DEBUG);
}

LogLineBatch::LogLineBatch() {
    if (tHeld.depth++ == 0) tHeld.pid = currentPid();
}

LogLineBatch::~LogLineBatch() {
    if (--tHeld.depth == 0) writeHeld();
}

void LogLineBatch::flush() {
    if (tHeld.depth > 0) writeHeld();
}

// ---- Testing face ----

void LogTestingSetCaptureHook(std::function<void(const LogRecord&)> hook, bool quiet) {
    std::lock_guard<std::mutex> lock(gCapture.get().mutex);
    if (hook) {
        gCapture.get().hook =
            std::make_shared<std::function<void(const LogRecord&)>>(std::move(hook));
        gCapture.get().quiet = quiet;
        gCaptureOn.store(true);
    } else {
        gCapture.get().hook.reset();
        gCapture.get().quiet = false;
        gCaptureOn.store(false);
    }
}

void LogTestingReloadConfiguration() {
    nsys::configForget();
    gConfigGeneration.fetch_add(1, std::memory_order_acq_rel);
}

LogCapture::LogCapture(bool quiet) {
    LogTestingSetCaptureHook(
        [store = store_](const LogRecord& r) {
            std::lock_guard<std::mutex> lock(store->mutex);
            store->records.push_back(r);
        },
        quiet);
}

LogCapture::~LogCapture() {
    LogTestingSetCaptureHook({});
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(store_->mutex);
    return store_->records;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.message);
    return out;
}

bool LogCapture::contains(std::string_view message) const {
    for (const auto& r : records())
        if (r.message == message) return true;
    return false;
}

bool LogCapture::containsFragment(std::string_view fragment) const {
    for (const auto& r : records())
        if (r.message.find(fragment) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(store_->mutex);
    store_->records.clear();
}
