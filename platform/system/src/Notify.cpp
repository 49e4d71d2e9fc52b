// System notifications across processes.
//
// Every name has two files in the notification directory below the device root: "<name>.post"
// holds a post counter, "<name>.state" holds the state. Both are rewritten in place under a lock
// on the file itself (readers take it shared). Each process watches the directory with inotify;
// a ".post" file closed after writing is a delivery.

#include "system/Notify.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <thread>

#include "Runtime.h"

namespace {

// Delivers named notifications between processes through small number files. A post raises a
// counter, and the close of its file reaches the inotify thread of the processes that watch the
// directory, which queues the matching handlers on their dispatch queues. Check registrations have
// no handler and instead compare the counter with the value they saw last. Tokens and watches live
// in one State under one mutex, while the number files are read and written without that mutex,
// since their locks can block on another process.
constexpr std::string_view kNotifyDirectory = "/var/run/notifyd";
constexpr size_t kMaxNameLength = 512;

struct Registration {
    std::string name;
    // Fixed at registration, so later calls with the token keep using the directory that was
    // current then.
    std::string directory;
    std::string file;  // encoded name
    bool dispatch = false;
    dispatch_queue_t queue;
    // Shared, so that copies of a registration and blocks already queued keep the handler alive
    // after a cancel.
    std::shared_ptr<notify_handler_t> handler;
    uint64_t lastChecked = 0;
    // Tells "never checked" from "checked at count 0", so that the first check reports a change.
    bool checkedOnce = false;
};

struct State {
    std::mutex mutex;
    std::map<int, Registration> registrations;
    int nextToken = 1;
    int inotifyFd = -1;
    // This map and the next are inverses of each other and must change together.
    std::map<std::string, int> watches;  // directory -> watch descriptor
    std::map<int, std::string> watchDirectories;
};
nsys::NoDestroy<State> gState;

// Keeps [A-Za-z0-9._-]; every other byte becomes "%XX". A leading "." is encoded too, so no
// name can be "." or ".." or a hidden file.
std::string encode(const std::string& name) {
    // '%' is itself encoded, so two different short names cannot share a file: "a/b" becomes
    // "a%2Fb" and "a%2Fb" becomes "a%252Fb".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || (c == '.' && i > 0);
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // The shortened form has 180 + 1 + 16 = 197 characters, which leaves room for the suffix. '~'
    // does not occur in an encoded name, so the two forms cannot meet. Processes find each other
    // by this file name, so they must all compute it the same way.
    if (out.size() > 200) {
        // Long names: a prefix and a hash of the whole name keep the file name short.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
        out = out.substr(0, 180) + tail;
    }
    return out;
}

bool validName(const char* name) {
    return name != nullptr && *name != '\0' &&
           std::char_traits<char>::length(name) <= kMaxNameLength;
}

std::string directory() {
    std::string dir = nsys::devicePath(kNotifyDirectory);
    nsys::makeDirectories(dir, 0755);
    return dir;
}

// A number file opened and locked between processes: shared to read, exclusive to write (the
// lock goes with the close). -1 when it cannot be opened (errno says why).
int openLocked(const std::string& path, bool write) {
    // Writers need read access too, because changeNumber() reads the old value first. Readers do
    // not create the file, so a missing one shows as ENOENT.
    int fd = open(path.c_str(), write ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    while (flock(fd, write ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            // close() may change errno, which readNumber() looks at afterwards.
            int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

bool readNumberAt(int fd, uint64_t* value) {
    // The zeroed spare byte ends the text for strtoull. A file that was just created is empty and
    // reads as 0.
    char buffer[32] = {};
    ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    if (n < 0) return false;
    *value = std::strtoull(buffer, nullptr, 10);
    return true;
}

// Always the same width, so the number is overwritten in place and never leaves a longer one's
// tail behind.
bool writeNumberAt(int fd, uint64_t value) {
    // Twenty digits hold the largest 64-bit value; 7 is written as nineteen zeros and a 7. Reading
    // names base 10, so the leading zeros do not mean octal.
    char text[32];
    int length =
        std::snprintf(text, sizeof text, "%020llu\n", static_cast<unsigned long long>(value));
    return pwrite(fd, text, size_t(length), 0) == length;
}

bool readNumber(const std::string& path, uint64_t* value) {
    *value = 0;
    int fd = openLocked(path, false);
    // A file that does not exist yet counts as the number 0, not as a failure.
    if (fd < 0) return errno == ENOENT;
    bool ok = readNumberAt(fd, value);
    close(fd);
    return ok;
}

// Runs `change` on the number with the file locked; a watcher sees the close.
template <class F>
bool changeNumber(const std::string& path, F change) {
    int fd = openLocked(path, true);
    if (fd < 0) return false;
    uint64_t value = 0;
    // Reading and writing happen under one exclusive lock, so two posts at once take the counter
    // from 5 to 7 and neither is lost.
    bool ok = readNumberAt(fd, &value) && writeNumberAt(fd, change(value));
    return close(fd) == 0 && ok;
}

void watcherMain(int fd) {
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            // Moves on before the event is examined, so that each "continue" below goes to the
            // next event. Events vary in length with the name that follows them.
            p += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_IGNORED) {
                // The directory went away (a removed device root): forget its watch.
                State& st = gState.get();
                std::lock_guard<std::mutex> lock(st.mutex);
                auto dir = st.watchDirectories.find(event->wd);
                if (dir != st.watchDirectories.end()) {
                    // Erased first, since the key is the string held by the other map's entry.
                    // With both gone, the next dispatch registration for this directory adds a new
                    // watch.
                    st.watches.erase(dir->second);
                    st.watchDirectories.erase(dir);
                }
                continue;
            }
            if (event->len == 0) continue;
            std::string file(event->name);
            static const std::string suffix = ".post";
            // Also drops the events of ".state" files, so setting a state calls no handler.
            if (file.size() <= suffix.size() ||
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            file.resize(file.size() - suffix.size());
            State& st = gState.get();
            // Matches are copied under the mutex and dispatched after it is released.
            std::vector<std::pair<int, Registration>> targets;
            {
                std::lock_guard<std::mutex> lock(st.mutex);
                auto dir = st.watchDirectories.find(event->wd);
                if (dir == st.watchDirectories.end()) continue;
                for (auto& [token, reg] : st.registrations) {
                    // The directory must match too, as the same name may be registered below
                    // another device root.
                    if (reg.dispatch && reg.file == file && reg.directory == dir->second)
                        targets.emplace_back(token, reg);
                }
            }
            for (auto& [token, reg] : targets) {
                int t = token;
                auto handler = reg.handler;
                // The token is looked up again when the block runs, so a cancel made while it was
                // queued still takes effect. The mutex is released before the handler is called,
                // so a handler may cancel its own token.
                dispatch_async(reg.queue, [t, handler] {
                    {
                        State& s = gState.get();
                        std::lock_guard<std::mutex> lock(s.mutex);
                        if (!s.registrations.count(t)) return;  // cancelled meanwhile
                    }
                    (*handler)(t);
                });
            }
        }
    }
}

// With the state mutex held: makes sure the process watches the directory.
bool watchLocked(State& st, const std::string& dir) {
    if (st.watches.count(dir)) return true;
    // The first dispatch registration starts the descriptor and its thread; a process that only
    // posts or checks has neither.
    if (st.inotifyFd < 0) {
        st.inotifyFd = inotify_init1(IN_CLOEXEC);
        if (st.inotifyFd < 0) return false;
        std::thread(watcherMain, st.inotifyFd).detach();
    }
    int wd = inotify_add_watch(st.inotifyFd, dir.c_str(), IN_CLOSE_WRITE);
    if (wd < 0) return false;
    st.watches[dir] = wd;
    st.watchDirectories[wd] = dir;
    return true;
}

uint32_t registerToken(const char* name, int* outToken, bool dispatch, dispatch_queue_t queue,
                       notify_handler_t handler) {
    // Set before the checks, so that a failed call leaves a token that matches no registration.
    if (outToken) *outToken = -1;
    if (!validName(name)) return NOTIFY_STATUS_INVALID_NAME;
    if (!outToken) return NOTIFY_STATUS_INVALID_REQUEST;
    if (dispatch && (!queue || !handler)) return NOTIFY_STATUS_INVALID_REQUEST;
    Registration reg;
    reg.name = name;
    reg.directory = directory();
    reg.file = encode(reg.name);
    reg.dispatch = dispatch;
    reg.queue = std::move(queue);
    reg.handler = std::make_shared<notify_handler_t>(std::move(handler));
    State& st = gState.get();
    std::lock_guard<std::mutex> lock(st.mutex);
    // The watch is added and the registration stored under one hold of the mutex. An event that
    // arrives in between makes the watcher wait, and it then finds the registration.
    if (dispatch && !watchLocked(st, reg.directory)) return NOTIFY_STATUS_FAILED;
    // Tokens count up from 1 and a cancelled one is not handed out again, so an old token cannot
    // reach a newer registration.
    int token = st.nextToken++;
    st.registrations.emplace(token, std::move(reg));
    *outToken = token;
    return NOTIFY_STATUS_OK;
}

// Hands out a copy, so that callers can work on files without the mutex.
bool lookup(int token, Registration* out) {
    State& st = gState.get();
    std::lock_guard<std::mutex> lock(st.mutex);
    auto it = st.registrations.find(token);
    if (it == st.registrations.end()) return false;
    *out = it->second;
    return true;
}

}  // namespace

// Needs no registration, and reaches the posting process as well if it has registered a handler.
uint32_t notify_post(const char* name) {
    if (!validName(name)) return NOTIFY_STATUS_INVALID_NAME;
    std::string path = directory() + "/" + encode(name) + ".post";
    bool ok = changeNumber(path, [](uint64_t count) { return count + 1; });
    return ok ? NOTIFY_STATUS_OK : NOTIFY_STATUS_FAILED;
}

uint32_t notify_register_dispatch(const char* name, int* outToken, dispatch_queue_t queue,
                                  notify_handler_t handler) {
    return registerToken(name, outToken, true, std::move(queue), std::move(handler));
}

uint32_t notify_register_check(const char* name, int* outToken) {
    return registerToken(name, outToken, false, nullptr, {});
}

uint32_t notify_check(int token, int* check) {
    Registration reg;
    if (!lookup(token, &reg)) return NOTIFY_STATUS_INVALID_TOKEN;
    uint64_t count = 0;
    if (!readNumber(reg.directory + "/" + reg.file + ".post", &count)) return NOTIFY_STATUS_FAILED;
    State& st = gState.get();
    std::lock_guard<std::mutex> lock(st.mutex);
    // Looked up a second time because the token may have been cancelled while the file was being
    // read.
    auto it = st.registrations.find(token);
    if (it == st.registrations.end()) return NOTIFY_STATUS_INVALID_TOKEN;
    // Says whether something was posted, not how often: after a check at 4, two posts make the
    // count 6 and the next check reports a single change.
    bool changed = !it->second.checkedOnce || it->second.lastChecked != count;
    it->second.checkedOnce = true;
    it->second.lastChecked = count;
    if (check) *check = changed ? 1 : 0;
    return NOTIFY_STATUS_OK;
}

// A state that was never set reads as 0.
uint32_t notify_get_state(int token, uint64_t* state) {
    Registration reg;
    if (!lookup(token, &reg)) return NOTIFY_STATUS_INVALID_TOKEN;
    uint64_t value = 0;
    if (!readNumber(reg.directory + "/" + reg.file + ".state", &value)) return NOTIFY_STATUS_FAILED;
    if (state) *state = value;
    return NOTIFY_STATUS_OK;
}

uint32_t notify_set_state(int token, uint64_t state) {
    Registration reg;
    if (!lookup(token, &reg)) return NOTIFY_STATUS_INVALID_TOKEN;
    // The directory may have been removed since registration, and opening the file creates only
    // the file itself.
    nsys::makeDirectories(reg.directory, 0755);
    bool ok = changeNumber(reg.directory + "/" + reg.file + ".state",
                           [state](uint64_t) { return state; });
    return ok ? NOTIFY_STATUS_OK : NOTIFY_STATUS_FAILED;
}

uint32_t notify_cancel(int token) {
    // Declared before the lock, so it is destroyed after the mutex is released. If this is the
    // last reference, the destructors of whatever the handler captured run without the mutex and
    // may call back into these functions.
    std::shared_ptr<notify_handler_t> handler;
    State& st = gState.get();
    std::lock_guard<std::mutex> lock(st.mutex);
    auto it = st.registrations.find(token);
    if (it == st.registrations.end()) return NOTIFY_STATUS_INVALID_TOKEN;
    handler = std::move(it->second.handler);
    st.registrations.erase(it);
    return NOTIFY_STATUS_OK;
}

bool notify_is_valid_token(int token) {
    State& st = gState.get();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.registrations.count(token) != 0;
}
