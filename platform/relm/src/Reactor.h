// The process's socket loop: one thread at a time (the socket thread) waits on every socket of
// the message service with epoll and calls the owner's handler when a socket is ready. Handlers
// only move bytes; events go on to the connections' target queues.
//
// A handler may leave work for after it (deferAfterEvent): the socket thread then hands the
// watch to a spare thread and, no longer the socket thread, runs that work itself. This is how a
// connection's events reach an idle target queue without a second thread being woken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace relm {

class Reactor {
  public:
    using Handler = std::function<void(uint32_t events)>;

    static Reactor& shared();

    // Watches fd (edge-triggered input; output when wantOutput). The handler is kept until
    // remove; it may call remove for its own fd.
    bool add(int fd, Handler handler, bool wantOutput = false);
    void setWantOutput(int fd, bool wantOutput);
    void remove(int fd);
    // True while the calling thread watches the sockets or runs a handler for them.
    bool onReactorThread() const;
    // From a handler: runs work on this thread after the handlers of this wake-up, once another
    // thread watches the sockets. False (nothing kept) outside a handler or when enough threads
    // already run such work; the caller then hands the work on by itself.
    bool deferAfterEvent(std::function<void()> work);

    Reactor();

  private:
    void run();

    int epoll_ = -1;
    std::mutex mu_;
    std::unordered_map<int, std::shared_ptr<Handler>> handlers_;

    // Who watches: one leader at a time; spare threads wait to take over.
    std::mutex leadMu_;
    std::condition_variable leadCv_;
    bool haveLeader_ = false;
    int spare_ = 0;
    int runningDeferred_ = 0;
};

}  // namespace relm
