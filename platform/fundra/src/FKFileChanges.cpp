/*
 * Gives a file path a number that changes when the file may have changed, so a caller can compare
 * numbers instead of reading the file again. Lookups watch the parent directory with inotify, take
 * queued events under a mutex and renew the entries those events name. Zero means no number could
 * be given. A call scope lets a thread take the events once for several lookups.
 */
#include "fundra/FKFileChanges.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// After one of these the watch may no longer stand for its path, so the directory's entries are
// dropped.
constexpr uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// Limits how long a number is repeated without an event, since inotify does not report some
// changes, such as writes through a memory mapping.
constexpr auto kLongestTrust = std::chrono::milliseconds(100);

struct Entry {
    uint64_t stamp = 0;
    std::chrono::steady_clock::time_point since;
};

struct Directory {
    int wd = -1;
    std::map<std::string, Entry, std::less<>> files;  // by file name
};

struct Watches {
    std::mutex mutex;
    int fd = -1;
    // Set when inotify cannot be started and not cleared again, so later lookups return 0 at once.
    bool unavailable = false;
    // Shared by the files of every directory and raised before use, so the first number is 1 and 0
    // stays free for "unknown".
    uint64_t counter = 0;
    std::map<std::string, Directory, std::less<>> directories;  // by path
    // inotify returns the same watch number for the same directory, so a directory and a link to
    // it share one entry here.
    std::map<int, std::vector<std::string>> byWatch;            // the paths of each watch

    void renew(Entry& e) {
        e.stamp = ++counter;
        e.since = std::chrono::steady_clock::now();
    }

    // Dropping the entries makes the next lookup create new ones with new numbers, which callers
    // see as a change. removeWatch is false when the kernel has already removed the watch.
    void forget(int wd, bool removeWatch) {
        auto it = byWatch.find(wd);
        if (it == byWatch.end()) return;
        for (const auto& path : it->second) directories.erase(path);
        byWatch.erase(it);
        if (removeWatch) inotify_rm_watch(fd, wd);
    }

    // Takes every queued event; a file's entry moves with each event that names it.
    void takeEvents() {
        alignas(struct inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // The descriptor is non-blocking, so an empty queue ends the loop with an error
            // result.
            if (n <= 0) return;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<struct inotify_event*>(p);
                // Events vary in length. Stepping on before the checks below means no "continue"
                // can repeat an event.
                p += sizeof(struct inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    // Events were lost: everything may have changed.
                    for (auto& [path, dir] : directories)
                        for (auto& [name, entry] : dir.files) renew(entry);
                    continue;
                }
                auto watch = byWatch.find(event->wd);
                // Events of a forgotten watch may still be queued.
                if (watch == byWatch.end()) continue;
                if (event->mask & kDirectoryGone) {
                    // Watched afresh (with new numbers) when next asked.
                    forget(event->wd, !(event->mask & IN_IGNORED));
                    continue;
                }
                if (event->len == 0) continue;
                // The name is padded with null bytes, so its length is found from the first one,
                // not from len.
                const std::string_view name(event->name);
                for (const auto& path : watch->second) {
                    auto dir = directories.find(path);
                    if (dir == directories.end()) continue;
                    auto file = dir->second.files.find(name);
                    if (file != dir->second.files.end()) renew(file->second);
                }
            }
        }
    }
};

Watches& watches() {
    static auto* w = new Watches;
    return *w;
}

// The calling thread's open call scopes, and whether the watch was read within them.
thread_local int tScopes = 0;
thread_local bool tReadInScope = false;

}  // namespace

uint64_t FKFileChanges::stamp(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return 0;
    // "/a/b" splits into "/a" and "b", and "/b" into "/" and "b".
    const std::string_view directory(path.data(), slash == 0 ? 1 : slash);
    const std::string_view name(path.data() + slash + 1, path.size() - slash - 1);
    Watches& w = watches();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.unavailable) return 0;
    if (w.fd < 0) {
        w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (w.fd < 0) {
            w.unavailable = true;
            return 0;
        }
    }
    if (!tReadInScope) {
        // Events must be taken before the entry is read, or the old number would be returned.
        // Outside a scope the flag stays false and each lookup does this.
        w.takeEvents();
        tReadInScope = tScopes > 0;
    }
    auto dir = w.directories.find(directory);
    if (dir == w.directories.end()) {
        const std::string dirPath(directory);
        int wd = inotify_add_watch(w.fd, dirPath.c_str(), kWatchMask | IN_ONLYDIR);
        if (wd < 0) return 0;
        dir = w.directories.emplace(dirPath, Directory{wd, {}}).first;
        w.byWatch[wd].push_back(dirPath);
    }
    auto file = dir->second.files.find(name);
    // A new file gets a new number. A known one keeps its number until an event or its age renews
    // it: unchanged at 99 ms, new at 100 ms.
    if (file == dir->second.files.end()) {
        file = dir->second.files.emplace(std::string(name), Entry{}).first;
        w.renew(file->second);
    } else if (std::chrono::steady_clock::now() - file->second.since >= kLongestTrust) {
        w.renew(file->second);
    }
    return file->second.stamp;
}

FKFileChanges::CallScope::CallScope() {
    // Nested scopes share the outermost one's reading of events.
    if (tScopes++ == 0) tReadInScope = false;
}

FKFileChanges::CallScope::~CallScope() {
    if (--tScopes == 0) tReadInScope = false;
}
