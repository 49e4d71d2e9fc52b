#include "Reactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "Internal.h"

namespace relm {

Reactor& Reactor::shared() {
    // Lives for the whole process: sockets may be ready until the very end.
    static Immortal<Reactor> reactor;
    return reactor.get();
}

Reactor::Reactor() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    thread_ = std::thread([this] { run(); });
    thread_.detach();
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

void Reactor::run() {
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(epoll_, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<Handler> h;
            {
                std::lock_guard<std::mutex> lock(mu_);
                auto it = handlers_.find(events[i].data.fd);
                if (it != handlers_.end()) h = it->second;
            }
            if (h) (*h)(events[i].events);
        }
    }
}

}  // namespace relm
