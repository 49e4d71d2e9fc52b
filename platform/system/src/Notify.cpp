// System notifications across processes.
//
// Every name has two files in the notification directory below the device root: "<name>.post"
// holds a post counter and is replaced (rename) on every post, "<name>.state" holds the state.
// Each process watches the directory with inotify; a replaced ".post" file is a delivery.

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

constexpr std::string_view kNotifyDirectory = "/var/run/notifyd";
constexpr size_t kMaxNameLength = 512;

struct Registration {
    std::string name;
    std::string directory;
    std::string file;  // encoded name
    bool dispatch = false;
    dispatch_queue_t queue;
    std::shared_ptr<notify_handler_t> handler;
    uint64_t lastChecked = 0;
    bool checkedOnce = false;
};

struct State {
    std::mutex mutex;
    std::map<int, Registration> registrations;
    int nextToken = 1;
    int inotifyFd = -1;
    std::map<std::string, int> watches;  // directory -> watch descriptor
    std::map<int, std::string> watchDirectories;
};
nsys::NoDestroy<State> gState;

// Keeps [A-Za-z0-9._-]; every other byte becomes "%XX". A leading "." is encoded too, so no
// name can be "." or ".." or a hidden file.
std::string encode(const std::string& name) {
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

bool readNumber(const std::string& path, uint64_t* value) {
    *value = 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char buffer[32] = {};
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n < 0) return false;
    *value = std::strtoull(buffer, nullptr, 10);
    return true;
}

// Replaces the file atomically with the number.
bool writeNumber(const std::string& path, uint64_t value) {
    std::string temporary = path + ".tmp." + std::to_string(getpid()) + "." +
                            std::to_string(static_cast<unsigned long>(pthread_self()));
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string text = std::to_string(value) + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Runs `body` holding the directory's lock file (between processes).
template <class F>
bool withDirectoryLock(const std::string& dir, F body) {
    std::string lockPath = dir + "/.lock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return false;
        }
    }
    bool ok = body();
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

void watcherMain(int fd) {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_IGNORED) {
                // The directory went away (a removed device root): forget its watch.
                State& st = gState.get();
                std::lock_guard<std::mutex> lock(st.mutex);
                auto dir = st.watchDirectories.find(event->wd);
                if (dir != st.watchDirectories.end()) {
                    st.watches.erase(dir->second);
                    st.watchDirectories.erase(dir);
                }
                continue;
            }
            if (event->len == 0) continue;
            std::string file(event->name);
            static const std::string suffix = ".post";
            if (file.size() <= suffix.size() ||
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            file.resize(file.size() - suffix.size());
            State& st = gState.get();
            std::vector<std::pair<int, Registration>> targets;
            {
                std::lock_guard<std::mutex> lock(st.mutex);
                auto dir = st.watchDirectories.find(event->wd);
                if (dir == st.watchDirectories.end()) continue;
                for (auto& [token, reg] : st.registrations) {
                    if (reg.dispatch && reg.file == file && reg.directory == dir->second)
                        targets.emplace_back(token, reg);
                }
            }
            for (auto& [token, reg] : targets) {
                int t = token;
                auto handler = reg.handler;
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
    if (st.inotifyFd < 0) {
        st.inotifyFd = inotify_init1(IN_CLOEXEC);
        if (st.inotifyFd < 0) return false;
        std::thread(watcherMain, st.inotifyFd).detach();
    }
    int wd = inotify_add_watch(st.inotifyFd, dir.c_str(), IN_MOVED_TO);
    if (wd < 0) return false;
    st.watches[dir] = wd;
    st.watchDirectories[wd] = dir;
    return true;
}

uint32_t registerToken(const char* name, int* outToken, bool dispatch, dispatch_queue_t queue,
                       notify_handler_t handler) {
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
    if (dispatch && !watchLocked(st, reg.directory)) return NOTIFY_STATUS_FAILED;
    int token = st.nextToken++;
    st.registrations.emplace(token, std::move(reg));
    *outToken = token;
    return NOTIFY_STATUS_OK;
}

bool lookup(int token, Registration* out) {
    State& st = gState.get();
    std::lock_guard<std::mutex> lock(st.mutex);
    auto it = st.registrations.find(token);
    if (it == st.registrations.end()) return false;
    *out = it->second;
    return true;
}

}  // namespace

uint32_t notify_post(const char* name) {
    if (!validName(name)) return NOTIFY_STATUS_INVALID_NAME;
    std::string dir = directory();
    std::string path = dir + "/" + encode(name) + ".post";
    bool ok = withDirectoryLock(dir, [&] {
        uint64_t count = 0;
        readNumber(path, &count);
        return writeNumber(path, count + 1);
    });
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
    auto it = st.registrations.find(token);
    if (it == st.registrations.end()) return NOTIFY_STATUS_INVALID_TOKEN;
    bool changed = !it->second.checkedOnce || it->second.lastChecked != count;
    it->second.checkedOnce = true;
    it->second.lastChecked = count;
    if (check) *check = changed ? 1 : 0;
    return NOTIFY_STATUS_OK;
}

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
    nsys::makeDirectories(reg.directory, 0755);
    bool ok = withDirectoryLock(reg.directory, [&] {
        return writeNumber(reg.directory + "/" + reg.file + ".state", state);
    });
    return ok ? NOTIFY_STATUS_OK : NOTIFY_STATUS_FAILED;
}

uint32_t notify_cancel(int token) {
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
