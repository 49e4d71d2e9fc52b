/*
 * Builds log lines and hands each to the test hook, then to the handle's rotating file or to
 * standard error. ZLLogWriteFormatted does not test the level: ZLLogWrite asks ZLLogWants first,
 * and a direct caller has to do the same. One mutex guards the hook and another, in each handle,
 * guards its file; the two are not held together.
 */
#include "sysvora/ZLLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"
#include "sysvora/SysvoraTesting.h"

// The name and level are set in ZLLogOpen before the handle is shared and only read afterwards, so
// they need no lock. An fd of -1 sends lines to standard error.
struct ZLLogHandle {
    std::string name;
    int level = 0;
    std::mutex mutex;  // guards the fields below
    std::string path;
    unsigned files = 0;
    uint64_t bytesPerFile = 0;
    int fd = -1;
    uint64_t size = 0;

    ~ZLLogHandle() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

std::mutex gHookMutex;
std::function<void(const ZLLogRecord&)> gHook;

// The setting can raise a level but not lower it: for a requested 5, a configured 7 gives 7 and a
// configured 3 leaves 5. It is read at each open, so a changed file affects only handles opened
// later.
int configuredLevel(const std::string& name, int level) {
    FKValue levels = FKPropertyListReadFile(FKDevicePath("/etc/sysvora/levels.plist"));
    FKValue configured = levels.objectForKey(name);
    if (configured.isNumber() && configured.integerValue() > level) {
        return int(configured.integerValue());
    }
    return level;
}

// The time is in UTC. After it comes, for example, "svc[41] <5> start: ", with "-" as the name
// when there is no handle.
std::string linePrefix(const std::string& name, int level, std::string_view routine) {
    char stamp[40];
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    gmtime_r(&now.tv_sec, &tm);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = stamp;
    line += " ";
    line += name.empty() ? std::string("-") : name;
    line += "[" + std::to_string(getpid()) + "] <" + std::to_string(level) + "> ";
    line += routine;
    line += ": ";
    return line;
}

// Appends to an existing file and starts from its present size, so text from an earlier run counts
// towards rotation. A symbolic link at the path is refused.
int openLog(const std::string& path, uint64_t* size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    struct stat st;
    *size = (fd >= 0 && fstat(fd, &st) == 0) ? uint64_t(st.st_size) : 0;
    return fd;
}

// Moves "<path>" to "<path>.0", "<path>.0" to "<path>.1", ..., keeping `files` files in all,
// and opens a fresh "<path>".
void rotate(ZLLogHandle& h) {
    // The caller holds the handle's mutex.
    if (h.fd >= 0) ::close(h.fd);
    h.fd = -1;
    if (h.files <= 1) {
        ::unlink(h.path.c_str());
    } else {
        // Runs from the oldest file to the newest, so no rename overwrites a file still to be
        // moved. With 3 files, ".0" first replaces ".1", then the path itself becomes ".0".
        for (unsigned i = h.files - 1; i >= 1; --i) {
            std::string from = i == 1 ? h.path : h.path + "." + std::to_string(i - 2);
            std::string to = h.path + "." + std::to_string(i - 1);
            ::rename(from.c_str(), to.c_str());
        }
    }
    h.fd = openLog(h.path, &h.size);
}

}  // namespace

zl_log_t ZLLogOpen(const char* name, int level) {
    if (name == nullptr || *name == '\0') return nullptr;
    auto handle = std::make_shared<ZLLogHandle>();
    handle->name = name;
    handle->level = configuredLevel(handle->name, level);
    return handle;
}

void ZLLogEnableDiskLogging(const zl_log_t& handle, const char* path, unsigned files,
                            uint64_t bytesPerFile) {
    if (!handle || path == nullptr || files == 0) return;
    std::lock_guard lock(handle->mutex);
    // A second call replaces the earlier file.
    if (handle->fd >= 0) ::close(handle->fd);
    handle->path = path;
    handle->files = files;
    handle->bytesPerFile = bytesPerFile;
    handle->fd = openLog(handle->path, &handle->size);
}

int ZLLogGetLevel(const zl_log_t& handle) {
    return handle ? handle->level : 7;
}

bool ZLLogWants(const zl_log_t& handle, int level) {
    return !handle || handle->level >= level;
}

void ZLLogWriteFormatted(const zl_log_t& handle, int level, std::string_view routine,
                         std::string_view message) {
    std::string name = handle ? handle->name : std::string();
    {
        std::function<void(const ZLLogRecord&)> hook;
        {
            std::lock_guard lock(gHookMutex);
            // Copied so that the hook runs without the lock; a hook that logs would otherwise
            // deadlock.
            hook = gHook;
        }
        if (hook) hook(ZLLogRecord{name, level, std::string(routine), std::string(message)});
    }
    std::string line = linePrefix(name, level, routine);
    line += message;
    if (line.empty() || line.back() != '\n') line += '\n';
    if (handle) {
        std::lock_guard lock(handle->mutex);
        if (handle->fd >= 0) {
            // A limit of 0 turns rotation off. An empty file takes a line of any length, since
            // rotating would not make it fit. With a limit of 100 and 80 bytes written, a line of
            // 20 still fits and one of 21 rotates.
            if (handle->bytesPerFile > 0 && handle->size > 0 &&
                handle->size + line.size() > handle->bytesPerFile) {
                rotate(*handle);
            }
            // Tested again because rotation may have failed to open the new file.
            if (handle->fd >= 0) {
                ssize_t n = ::write(handle->fd, line.data(), line.size());
                if (n > 0) handle->size += uint64_t(n);
                return;
            }
        }
    }
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void ZLLogTestingSetHook(std::function<void(const ZLLogRecord&)> hook) {
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

// There is a single hook, so captures must not overlap: a second one takes the lines from the
// first, and the end of either removes the hook.
ZLLogCapture::ZLLogCapture() {
    ZLLogTestingSetHook([store = store_](const ZLLogRecord& r) {
        std::lock_guard lock(store->mutex);
        store->records.push_back(r);
    });
}

ZLLogCapture::~ZLLogCapture() {
    ZLLogTestingSetHook(nullptr);
}

// Returns a copy, so callers can walk it while other threads go on logging.
std::vector<ZLLogRecord> ZLLogCapture::records() const {
    std::lock_guard lock(store_->mutex);
    return store_->records;
}

bool ZLLogCapture::contains(const std::string& message) const {
    for (const auto& r : records()) {
        if (r.message == message) return true;
    }
    return false;
}

bool ZLLogCapture::containsFragment(const std::string& fragment) const {
    for (const auto& r : records()) {
        if (r.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void ZLLogCapture::clear() {
    std::lock_guard lock(store_->mutex);
    store_->records.clear();
}
