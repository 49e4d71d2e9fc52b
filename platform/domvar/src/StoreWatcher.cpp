// One inotify watch per store directory for the whole process; a replaced or rewritten store
// file reloads every graph that follows it, on the graph's own queue.
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Graph.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKProcessShared.h"

namespace domvar {

namespace {

// The mutex guards the maps, the graph list and the creation of the descriptor. The reading thread
// gets the descriptor by value and takes the mutex only for lookups.
struct Watcher {
    std::mutex mu;
    int fd = -1;
    std::map<int, std::string> directories;  // watch descriptor -> directory
    std::map<std::string, int> watches;
    std::vector<std::weak_ptr<Graph>> graphs;
};

Watcher& watcher() {
    static FKNoDestroy<Watcher> w;  // its thread uses it to the end
    return w.get();
}

// Also drops the entries of graphs that have gone. The strong pointers returned let the caller
// work with the graphs after the lock is released. An empty path matches every live graph.
std::vector<std::shared_ptr<Graph>> graphsFollowing(const std::string& path) {
    auto& w = watcher();
    std::lock_guard<std::mutex> lock(w.mu);
    std::vector<std::shared_ptr<Graph>> out;
    for (auto it = w.graphs.begin(); it != w.graphs.end();) {
        auto g = it->lock();
        if (!g) {
            it = w.graphs.erase(it);
            continue;
        }
        if (path.empty() || g->path() == path) out.push_back(std::move(g));
        ++it;
    }
    return out;
}

void watchLoop(int fd) {
    alignas(struct inotify_event) char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        // One read can return several events of different lengths. Each takes its header plus the
        // padded name, so a 16-byte header with a length of 16 moves on by 32. The step comes
        // before any continue, so a skipped event cannot stall the loop.
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + event->len;
            if (event->len == 0) continue;
            std::string dir;
            {
                auto& w = watcher();
                std::lock_guard<std::mutex> lock(w.mu);
                auto it = w.directories.find(event->wd);
                if (it == w.directories.end()) continue;
                dir = it->second;
            }
            std::string path = dir + "/" + event->name;
            // The reload runs on the graph's queue, not on this thread, and a queued reload does
            // not keep a released graph alive.
            for (const auto& g : graphsFollowing(path))
                g->queue()->addOperationWithBlock([weak = std::weak_ptr<Graph>(g)] {
                    if (auto graph = weak.lock()) graph->reload();
                });
        }
    }
}

}  // namespace

void watchStore(const std::shared_ptr<Graph>& graph) {
    auto& w = watcher();
    std::string path = graph->path();
    std::string dir = path.substr(0, path.rfind('/'));
    // The directory must exist before it can be watched, even when no store has been written yet.
    FKFileManager::defaultManager()->createDirectoryAtPath(dir, true, 0755);
    std::lock_guard<std::mutex> lock(w.mu);
    // Registered before inotify is set up, so liveGraphs finds the graph even if watching fails.
    w.graphs.push_back(graph);
    if (w.fd < 0) {
        w.fd = inotify_init1(IN_CLOEXEC);
        if (w.fd < 0) {
            os_log_error(log(), "Cannot watch the home store: inotify is unavailable");
            return;
        }
        std::thread(watchLoop, w.fd).detach();
    }
    if (w.watches.count(dir)) return;
    // IN_MOVED_TO reports a file renamed into place, and IN_CLOSE_WRITE one rewritten in place,
    // once its writer has closed it.
    int wd = inotify_add_watch(w.fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    if (wd < 0) {
        os_log_error(log(), "Cannot watch the home store directory %{private}s", dir.c_str());
        return;
    }
    // A directory made again under the same name gets a new descriptor: forget the old one.
    for (auto it = w.directories.begin(); it != w.directories.end();)
        it = it->second == dir ? w.directories.erase(it) : std::next(it);
    w.directories[wd] = dir;
    w.watches[dir] = wd;
}

std::vector<std::shared_ptr<Graph>> liveGraphs() {
    return graphsFollowing("");
}

}  // namespace domvar
