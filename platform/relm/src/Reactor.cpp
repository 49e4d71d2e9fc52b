#include "Reactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "Internal.h"

namespace relm {

namespace {

// Work is kept only at a quiet moment: a wake-up for a single socket, while no former socket
// thread still runs such work. Under load the hand-over would cost more than it saves (and a
// busy target queue would hold up the thread), so work then goes its usual way.
thread_local bool tSocketThread = false;
thread_local std::vector<std::function<void()>>* tDeferred = nullptr;

}  // namespace

Reactor& Reactor::shared() {
    // Lives for the whole process: sockets may be ready until the very end.
    static Immortal<Reactor> reactor;
    return reactor.get();
}

Reactor::Reactor() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    std::thread([this] { run(); }).detach();
}

bool Reactor::add(int fd, Handler handler, bool wantOutput) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        handlers_[fd] = std::make_shared<Handler>(std::move(handler));
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (wantOutput ? uint32_t(EPOLLOUT) : 0u);
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        std::lock_guard<std::mutex> lock(mu_);
        handlers_.erase(fd);
        return false;
    }
    return true;
}

void Reactor::setWantOutput(int fd, bool wantOutput) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (wantOutput ? uint32_t(EPOLLOUT) : 0u);
    ev.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

void Reactor::remove(int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard<std::mutex> lock(mu_);
    handlers_.erase(fd);
}

bool Reactor::onReactorThread() const {
    return tSocketThread;
}

bool Reactor::deferAfterEvent(std::function<void()> work) {
    if (!tDeferred || !tDeferred->empty()) return false;
    {
        std::lock_guard<std::mutex> lock(leadMu_);
        if (runningDeferred_ > 0) return false;
    }
    tDeferred->push_back(std::move(work));
    return true;
}

void Reactor::run() {
    epoll_event events[64];
    std::vector<std::function<void()>> deferred;
    std::unique_lock<std::mutex> lead(leadMu_);
    for (;;) {
        while (haveLeader_) {
            ++spare_;
            leadCv_.wait(lead);
            --spare_;
        }
        haveLeader_ = true;
        lead.unlock();
        tSocketThread = true;
        // Watch until some handler leaves work to run.
        while (deferred.empty()) {
            int n = ::epoll_wait(epoll_, events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                tSocketThread = false;
                return;
            }
            if (n == 1) tDeferred = &deferred;
            for (int i = 0; i < n; ++i) {
                std::shared_ptr<Handler> h;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    auto it = handlers_.find(events[i].data.fd);
                    if (it != handlers_.end()) h = it->second;
                }
                if (h) (*h)(events[i].events);
            }
            tDeferred = nullptr;
        }
        tSocketThread = false;
        // Hand the watch on, then run the work as an ordinary thread.
        lead.lock();
        haveLeader_ = false;
        ++runningDeferred_;
        bool spawn = spare_ == 0;
        if (!spawn) leadCv_.notify_one();
        lead.unlock();
        if (spawn) std::thread([this] { run(); }).detach();
        for (auto& work : deferred) work();
        deferred.clear();
        lead.lock();
        --runningDeferred_;
    }
}

}  // namespace relm
