// The process's socket loop: every socket of the message service is watched by one of a few
// epoll sets (chosen by descriptor number, so that the sets' locks are not all contended).
// Several threads wait on each set at once, and the kernel hands each ready socket to one of
// them, so the sockets of different connections are read side by side, each on the thread that
// saw it ready, much as a thread per connection would.
//
// A socket is watched in one of two ways. Armed for one event at a time (EPOLLONESHOT), it fires
// again only once its handler (or whoever read it meanwhile) re-arms it. Edge-triggered, it stays
// armed and fires whenever more arrives, so a reader that drains it needs no call to arm it
// again; its handler must then cope with being called while another thread still reads it.
//
// A handler may leave work for after it (deferAfterEvent): the thread runs it once it no longer
// counts as watching, after making sure another thread watches the sockets. This is how a
// connection's events reach an idle target queue without a second thread being woken, and why
// a handler that blocks holds up only its own queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace relm {

class Reactor {
  public:
    // Moves bytes only; re-arms the socket (rearm) once it has read what it will read for now.
    using Handler = std::function<void(uint32_t events)>;

    static Reactor& shared();

    // Watches fd for input (and output when wantOutput), armed; edge-triggered when edge. The
    // handler is kept until remove; it may call remove for its own fd.
    bool add(int fd, Handler handler, bool wantOutput = false, bool edge = false);
    // Arms fd again for its next event (or, edge-triggered, changes what it fires for): input and
    // output as asked (neither: left unwatched). Data already waiting fires at once.
    void rearm(int fd, bool input, bool output, bool edge = false);
    void remove(int fd);
    // True while the calling thread runs a handler for a socket.
    bool onReactorThread() const;
    // From a handler: runs work on this thread after the handler (in the order it was kept), with
    // another thread watching the sockets meanwhile. False (nothing kept) outside a handler.
    bool deferAfterEvent(std::function<void()> work);

    Reactor();

  private:
    struct Set {
        std::once_flag started;  // its first thread
        int epoll = -1;
        // Threads waiting in epoll_wait on this set, and all threads of the set.
        std::atomic<int> watching{0};
        std::atomic<int> threads{0};
    };
    static constexpr int kMaxSets = 8;

    Set& setOf(int fd);
    void run(Set& set);
    void spawnWatcher(Set& set);

    int sets_ = 1;
    Set set_[kMaxSets];
    std::shared_mutex mu_;
    std::unordered_map<int, std::shared_ptr<Handler>> handlers_;
};

}  // namespace relm
