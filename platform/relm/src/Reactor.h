// The process's socket loop: one thread waits on every socket of the message service with
// epoll and calls the owner's handler when a socket is ready. Handlers run on that thread and
// only move bytes; events go on to the connections' target queues.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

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
    bool onReactorThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    Reactor();

  private:
    void run();

    int epoll_ = -1;
    std::mutex mu_;
    std::unordered_map<int, std::shared_ptr<Handler>> handlers_;
    std::thread thread_;
};

}  // namespace relm
