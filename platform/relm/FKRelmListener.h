// The listener of a protocol service. Its delegate decides, for each new peer, whether to accept
// it; an accepting delegate sets up and resumes the connection, a refused peer is invalidated.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "relm/FKRelmConnection.h"
#include "relm/relm.h"

class FKRelmListener;

class FKRelmListenerDelegate {
  public:
    virtual ~FKRelmListenerDelegate() = default;
    // listener:shouldAcceptNewConnection:
    virtual bool listener(const std::shared_ptr<FKRelmListener>& listener,
                          const std::shared_ptr<FKRelmConnection>& newConnection) = 0;
};

class FKRelmListener : public std::enable_shared_from_this<FKRelmListener> {
  public:
    // The listener of the process's own service: the service named by RELM_SERVICE_NAME, which the
    // launcher sets (it also hands over the listening socket). Resuming it serves the process
    // for its life: resume() then runs the main queue and never returns.
    static std::shared_ptr<FKRelmListener> serviceListener();
    // A listener on a named service; resume() returns.
    static std::shared_ptr<FKRelmListener> initWithMachServiceName(const std::string& name);
    // A listener without a name, reached through its endpoint.
    static std::shared_ptr<FKRelmListener> anonymousListener();

    // Environment variable naming the process's own service.
    static constexpr const char* kServiceNameEnv = "RELM_SERVICE_NAME";

    relm_object_t endpoint() const;
    void setDelegate(std::shared_ptr<FKRelmListenerDelegate> delegate);
    std::shared_ptr<FKRelmListenerDelegate> delegate() const;
    void resume();
    void suspend();
    void invalidate();
    const std::string& serviceName() const { return name_; }

  private:
    FKRelmListener(relm_connection_t listener, std::string name, bool servesProcess);
    void accept(const relm_connection_t& peer);

    relm_connection_t listener_;
    std::string name_;
    bool servesProcess_;
    dispatch_queue_t queue_;
    mutable std::mutex mu_;
    std::shared_ptr<FKRelmListenerDelegate> delegate_;
};
