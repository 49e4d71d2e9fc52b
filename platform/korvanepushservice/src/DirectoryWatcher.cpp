/*
 * Serves all watches of the process with one inotify descriptor and one detached thread.
 * KPNWatchDirectory stores a handler under its watch descriptor and a fresh id, watcherMain turns
 * each batch of events into calls on the handlers' queues, and destroying a handle takes its entry
 * out again. The shared map is used under the state's mutex.
 */
#include "korvanepushservice/DirectoryWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "fundra/FKProcessShared.h"

struct KPNDirectoryWatchEntry {
    dispatch_queue_t queue;
    std::function<void()> handler;
};

class KPNDirectoryWatch {
  public:
    KPNDirectoryWatch(int wd, uint64_t id) : wd_(wd), id_(id) {}
    ~KPNDirectoryWatch();
    int wd_;
    uint64_t id_;
};

namespace {

struct WatchState {
    std::mutex mutex;
    int fd = -1;
    uint64_t nextId = 1;
    // watch descriptor -> (handle id -> entry)
    std::map<int, std::map<uint64_t, KPNDirectoryWatchEntry>> watches;
};

WatchState& state() {
    static FKNoDestroy<WatchState> s;  // the thread may outlive main
    return s.get();
}

void watcherMain(int fd) {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        // Events of one read are merged by directory: five files renamed into it together give
        // each of its handlers one call.
        std::map<int, bool> touched;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + event->len;
            if (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) touched[event->wd] = true;
        }
        std::vector<KPNDirectoryWatchEntry> calls;
        {
            WatchState& s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            for (auto& [wd, unused] : touched) {
                (void)unused;
                auto it = s.watches.find(wd);
                if (it == s.watches.end()) continue;
                for (auto& [id, entry] : it->second) calls.push_back(entry);
            }
        }
        // The entries were copied under the lock and are posted after it, so a handler can still
        // run shortly after its handle was dropped.
        for (auto& c : calls) dispatch_async(c.queue, c.handler);
    }
}

}  // namespace

KPNDirectoryWatch::~KPNDirectoryWatch() {
    WatchState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.watches.find(wd_);
    if (it == s.watches.end()) return;
    it->second.erase(id_);
    // inotify gives the same descriptor for a directory that is already watched, so several
    // handles can share it. The kernel watch ends with the last of them.
    if (it->second.empty()) {
        inotify_rm_watch(s.fd, wd_);
        s.watches.erase(it);
    }
}

KPNDirectoryWatchPtr KPNWatchDirectory(const std::string& directory, dispatch_queue_t queue,
                                       std::function<void()> handler) {
    WatchState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Started on first use; if inotify fails here, fd stays -1 and the next call tries again.
    if (s.fd < 0) {
        s.fd = inotify_init1(IN_CLOEXEC);
        if (s.fd < 0) return nullptr;
        std::thread(watcherMain, s.fd).detach();
    }
    int wd = inotify_add_watch(s.fd, directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    if (wd < 0) return nullptr;
    uint64_t id = s.nextId++;
    s.watches[wd][id] = KPNDirectoryWatchEntry{std::move(queue), std::move(handler)};
    return std::make_shared<KPNDirectoryWatch>(wd, id);
}
