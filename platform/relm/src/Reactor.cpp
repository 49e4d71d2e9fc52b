#include "Reactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "Internal.h"

namespace relm {

namespace {

thread_local bool tSocketThread = false;
thread_local std::vector<std::function<void()>>* tDeferred = nullptr;

uint32_t armedEvents(bool input, bool output, bool edge) {
    return (edge ? uint32_t(EPOLLET) : uint32_t(EPOLLONESHOT)) |
           (input ? uint32_t(EPOLLIN | EPOLLRDHUP) : 0u) | (output ? uint32_t(EPOLLOUT) : 0u);
}

int cpus() {
    static const int n = std::max(1, int(std::thread::hardware_concurrency()));
    return n;
}

// Threads of a set that stay waiting on its sockets when they have nothing to do; a thread
// beyond them ends once it waited this long without an event (and another still watches), so
// that a busy set keeps its threads instead of starting and ending one for every burst.
constexpr int kKeepThreads = 2;
constexpr int kIdleMilliseconds = 1000;

}  // namespace

Reactor& Reactor::shared() {
    // Lives for the whole process: sockets may be ready until the very end.
    static Immortal<Reactor> reactor;
    return reactor.get();
}

Reactor::Reactor() {
    // Every set's descriptor is taken at once, so that the loop's own descriptors do not grow
    // later (when the process may be short of them); a set's threads start with its first socket.
    const int want = std::clamp(cpus() / 2, 1, kMaxSets);
    for (sets_ = 0; sets_ < want; ++sets_) {
        set_[sets_].epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (set_[sets_].epoll < 0) break;
    }
    if (sets_ == 0) sets_ = 1;
}

Reactor::Set& Reactor::setOf(int fd) {
    Set& set = set_[fd % sets_];
    std::call_once(set.started, [&] { spawnWatcher(set); });
    return set;
}

void Reactor::spawnWatcher(Set& set) {
    set.threads.fetch_add(1);
    set.watching.fetch_add(1);  // counted from now: no second thread starts for the same need
    std::thread([this, &set] { run(set); }).detach();
}

bool Reactor::add(int fd, Handler handler, bool wantOutput, bool edge) {
    {
        std::unique_lock<std::shared_mutex> lock(mu_);
        handlers_[fd] = std::make_shared<Handler>(std::move(handler));
    }
    epoll_event ev{};
    ev.events = armedEvents(true, wantOutput, edge);
    ev.data.fd = fd;
    if (::epoll_ctl(setOf(fd).epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        std::unique_lock<std::shared_mutex> lock(mu_);
        handlers_.erase(fd);
        return false;
    }
    return true;
}

void Reactor::rearm(int fd, bool input, bool output, bool edge) {
    epoll_event ev{};
    ev.events = armedEvents(input, output, edge);
    ev.data.fd = fd;
    ::epoll_ctl(setOf(fd).epoll, EPOLL_CTL_MOD, fd, &ev);
}

void Reactor::remove(int fd) {
    ::epoll_ctl(setOf(fd).epoll, EPOLL_CTL_DEL, fd, nullptr);
    std::unique_lock<std::shared_mutex> lock(mu_);
    handlers_.erase(fd);
}

bool Reactor::onReactorThread() const {
    return tSocketThread;
}

bool Reactor::deferAfterEvent(std::function<void()> work) {
    if (!tDeferred) return false;
    tDeferred->push_back(std::move(work));
    return true;
}

void Reactor::run(Set& set) {
    std::vector<std::function<void()>> deferred;
    for (;;) {
        epoll_event event;
        // One event per wake-up: the next ready socket goes to another waiting thread.
        int n = ::epoll_wait(set.epoll, &event, 1,
                             set.threads.load() > kKeepThreads ? kIdleMilliseconds : -1);
        if (n == 0) {
            int watching = set.watching.load();
            while (watching > 1 && set.threads.load() > kKeepThreads) {
                if (set.watching.compare_exchange_weak(watching, watching - 1)) {
                    set.threads.fetch_sub(1);
                    return;
                }
            }
            continue;  // still counted as watching
        }
        // Nobody watches while this thread works: start another thread (up to the number kept),
        // so that sockets ready meanwhile are read side by side.
        if (set.watching.fetch_sub(1) == 1 && n > 0 && set.threads.load() < kKeepThreads)
            spawnWatcher(set);
        if (n < 0 && errno != EINTR) return;
        if (n == 1) {
            std::shared_ptr<Handler> h;
            {
                std::shared_lock<std::shared_mutex> lock(mu_);
                auto it = handlers_.find(event.data.fd);
                if (it != handlers_.end()) h = it->second;
            }
            if (h) {
                tSocketThread = true;
                tDeferred = &deferred;
                (*h)(event.events);
                tDeferred = nullptr;
                tSocketThread = false;
            }
        }
        if (!deferred.empty()) {
            // The work may block: it must not leave the sockets unwatched.
            if (set.watching.load() == 0) spawnWatcher(set);
            for (auto& work : deferred) work();
            deferred.clear();
        }
        set.watching.fetch_add(1);
    }
}

}  // namespace relm
