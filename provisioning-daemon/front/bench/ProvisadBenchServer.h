// What the request-server benchmarks share: a private device root on which this program may call
// the request server, a forked server process that also exports a trivial reference service
// (`Reference`, over the same kind of connection), and connections to both.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "fundra/DeviceRootTesting.h"
#include "provisa/ProvisaConstants.h"
#include "relm/FKRelmConnection.h"
#include "relm/FKRelmListener.h"
#include "system/Dispatch.h"

// Exports a new `Exported` (a class with a static protocol()) on every accepted connection.
template <class Exported>
class BenchExportingDelegate : public FKRelmListenerDelegate {
  public:
    bool listener(const std::shared_ptr<FKRelmListener>&,
                  const std::shared_ptr<FKRelmConnection>& c) override {
        c->setExportedInterface(FKRelmInterface::interfaceWithProtocol(Exported::protocol()));
        c->setExportedObject(std::make_shared<Exported>());
        c->resume();
        return true;
    }
};

inline std::shared_ptr<FKRelmConnection> BenchConnect(const char* service,
                                                      std::shared_ptr<FKRelmInterface> interface) {
    auto c = FKRelmConnection::initWithMachServiceName(service);
    c->setRemoteObjectInterface(std::move(interface));
    c->resume();
    return c;
}

class ProvisadBenchServer {
  public:
    // A private root entitling this program as a request-server client, with logging off.
    explicit ProvisadBenchServer(const std::string& prefix) : root_(prefix) {
        char exe[4096];
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        const std::string self(exe, size_t(n > 0 ? n : 0));
        root_.write("/etc/relm/entitlements.json", "{\"" + self + "\": {\"entitlements\": {\"" +
                                                       kProvisaClientEntitlement + "\": true}}}");
        root_.write("/etc/log.conf", "stderr = 0\nfile = 0\n");
    }
    ~ProvisadBenchServer() {
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
    }
    ProvisadBenchServer(const ProvisadBenchServer&) = delete;
    ProvisadBenchServer& operator=(const ProvisadBenchServer&) = delete;

    const FKTemporaryDeviceRoot& root() const { return root_; }

    // Forks the server process: it runs `setUp` (which starts what is measured), exports
    // `Reference` as `referenceService`, then serves until killed. Returns once it is ready;
    // false when it could not be started.
    template <class Reference>
    bool start(const char* referenceService, const std::function<void()>& setUp) {
        int ready[2];
        if (::pipe(ready) != 0) return false;
        server_ = ::fork();
        if (server_ == 0) {
            ::close(ready[0]);
            setUp();
            auto reference = FKRelmListener::initWithMachServiceName(referenceService);
            reference->setDelegate(std::make_shared<BenchExportingDelegate<Reference>>());
            reference->resume();
            char b = 1;
            (void)::write(ready[1], &b, 1);
            dispatch_main();
        }
        ::close(ready[1]);
        char b;
        const bool started = server_ > 0 && ::read(ready[0], &b, 1) == 1;
        ::close(ready[0]);
        return started;
    }

  private:
    FKTemporaryDeviceRoot root_;
    pid_t server_ = -1;
};
