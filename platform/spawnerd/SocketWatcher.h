// Tells the launcher when a client knocks on the socket of a service whose program is not
// running: one thread polls the idle listening sockets and reports each one once.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "system/Dispatch.h"

class SocketWatcher {
  public:
    explicit SocketWatcher(dispatch_queue_t queue);
    ~SocketWatcher();

    // Calls ready on the queue once fd has a connection waiting; then forgets fd.
    void watch(int fd, std::function<void()> ready);
    void unwatch(int fd);

  private:
    void run();
    void wake();

    dispatch_queue_t queue_;
    std::mutex mu_;
    std::map<int, std::function<void()>> watched_;
    int wakeFd_ = -1;
    bool stop_ = false;
    std::thread thread_;
};
