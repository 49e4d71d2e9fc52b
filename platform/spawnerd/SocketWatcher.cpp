/*
 * One thread polls an eventfd together with the watched descriptors and hands the callback of a
 * ready one to the dispatch queue. Callers change the shared map under mu_ and then write to the
 * eventfd, which makes run() leave poll() and build its list anew. A watch is spent when it fires,
 * so watch() has to be called again for the same descriptor.
 */
#include "SocketWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

SocketWatcher::SocketWatcher(dispatch_queue_t queue) : queue_(std::move(queue)) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

SocketWatcher::~SocketWatcher() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    wake();
    // The thread uses wakeFd_ until it has ended, so the close has to follow the join.
    thread_.join();
    ::close(wakeFd_);
}

void SocketWatcher::watch(int fd, std::function<void()> ready) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        watched_[fd] = std::move(ready);
    }
    wake();
}

// A callback already handed to the queue still runs after this returns.
void SocketWatcher::unwatch(int fd) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        watched_.erase(fd);
    }
    wake();
}

void SocketWatcher::wake() {
    uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
}

void SocketWatcher::run() {
    for (;;) {
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stop_) return;
            for (const auto& [fd, cb] : watched_) fds.push_back({fd, POLLIN, 0});
        }
        // A wake-up between the copying and poll() is not lost: the eventfd stays readable until
        // it is read, so poll() returns at once.
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) {
            uint64_t v;
            (void)::read(wakeFd_, &v, sizeof v);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            std::function<void()> cb;
            {
                std::lock_guard<std::mutex> lock(mu_);
                auto it = watched_.find(fds[i].fd);
                if (it == watched_.end()) continue;
                cb = std::move(it->second);
                // If the entry stayed, a connection not yet accepted would make poll() report the
                // descriptor again and again.
                watched_.erase(it);
            }
            dispatch_async(queue_, cb);
        }
    }
}
