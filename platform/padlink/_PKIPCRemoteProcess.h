// A client process of the daemon and the connections it holds. Two process objects are equal
// when they name the same process: the same pid and the same process start time, so a reused
// pid is another process. `connections` is observable.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "relm/FKRelmConnection.h"

class _PKIPCRemoteProcess;
class _PKAppClientProxy;

// A session of a client process on one of the daemon's services; it leaves its process's
// connections when the connection ends.
class _PKIPCClientConnection : public std::enable_shared_from_this<_PKIPCClientConnection> {
  public:
    virtual ~_PKIPCClientConnection() = default;
    const std::shared_ptr<FKRelmConnection>& connection() const { return connection_; }
    std::shared_ptr<_PKIPCRemoteProcess> process() const { return process_.lock(); }
    // Installs the end handlers (leaving the process) and resumes the connection.
    void resume();
    std::string description() const;

  protected:
    _PKIPCClientConnection(std::shared_ptr<FKRelmConnection> connection,
                           const std::shared_ptr<_PKIPCRemoteProcess>& process)
        : connection_(std::move(connection)), process_(process) {}
    virtual void connectionEnded() {}

  private:
    std::shared_ptr<FKRelmConnection> connection_;
    std::weak_ptr<_PKIPCRemoteProcess> process_;
};

class _PKIPCRemoteProcess : public std::enable_shared_from_this<_PKIPCRemoteProcess> {
  public:
    static std::shared_ptr<_PKIPCRemoteProcess> initWithConnection(
        const std::shared_ptr<FKRelmConnection>& connection);

    pid_t processIdentifier() const { return pid_; }
    uint32_t startTime() const { return startTime_; }
    bool isEqual(const _PKIPCRemoteProcess& other) const {
        return pid_ == other.pid_ && startTime_ == other.startTime_;
    }
    std::string description() const;

    using Connections = std::vector<std::shared_ptr<_PKIPCClientConnection>>;
    Connections connections() const;
    void addConnection(const std::shared_ptr<_PKIPCClientConnection>& connection);
    void removeConnection(const _PKIPCClientConnection* connection);

    // Observes `connections`; the observer gets every new collection. Answers a token.
    int addConnectionsObserver(std::function<void(const Connections&)> observer);
    void removeConnectionsObserver(int token);

  private:
    _PKIPCRemoteProcess(pid_t pid, uint32_t startTime) : pid_(pid), startTime_(startTime) {}
    void notify(const Connections& now);

    pid_t pid_;
    uint32_t startTime_;
    mutable std::mutex mu_;
    Connections connections_;
    int nextToken_ = 1;
    std::vector<std::pair<int, std::function<void(const Connections&)>>> observers_;
};

// An app's session on the app service.
class _PKAppClientConnection : public _PKIPCClientConnection {
  public:
    static std::shared_ptr<_PKAppClientConnection> initWithConnection(
        std::shared_ptr<FKRelmConnection> connection,
        const std::shared_ptr<_PKIPCRemoteProcess>& process);
    void setServer(std::shared_ptr<_PKAppClientProxy> server) { server_ = std::move(server); }
    const std::shared_ptr<_PKAppClientProxy>& server() const { return server_; }

  private:
    using _PKIPCClientConnection::_PKIPCClientConnection;
    std::shared_ptr<_PKAppClientProxy> server_;
};

// A driver plug-in's session on the driver service; the devices it published go when it ends.
class _PKDriverClientConnection : public _PKIPCClientConnection {
  public:
    static std::shared_ptr<_PKDriverClientConnection> initWithConnection(
        std::shared_ptr<FKRelmConnection> connection,
        const std::shared_ptr<_PKIPCRemoteProcess>& process);
    std::function<void()> onEnd;

  private:
    using _PKIPCClientConnection::_PKIPCClientConnection;
    void connectionEnded() override {
        if (onEnd) onEnd();
    }
};

// A haptics client's session on the haptics service.
class _PKHapticClientConnection : public _PKIPCClientConnection {
  public:
    static std::shared_ptr<_PKHapticClientConnection> initWithConnection(
        std::shared_ptr<FKRelmConnection> connection,
        const std::shared_ptr<_PKIPCRemoteProcess>& process);

  private:
    using _PKIPCClientConnection::_PKIPCClientConnection;
};
