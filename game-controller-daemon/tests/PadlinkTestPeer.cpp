// A peer of padlinkd's relay service for the process tests. The role is the first argument:
//   hid <registryID>   a HID plug-in answering requestServiceWithReply: with the registry ID
//   vaxtra             the media-remote daemon; then commands, one a line, each answered "ok":
//     add <hash> <forward 0|1> <remote 0|1>     remove <hash> <forward>
//     touch <udid> <x> <y> <down 0|1>           fg <pid>     bg <pid>     ping
// Input ends the peer.
#include <iostream>
#include <sstream>
#include <string>

#include "PadlinkRelayProtocols.h"
#include "padlink/PKController.h"
#include "relm/FKRelmConnection.h"

namespace {

// Answers the daemon's request at once with the number from the command line, so a test can choose
// an ID and look for it in the daemon's log.
class HIDPlugin final : public PKHIDRelmInterface {
  public:
    explicit HIDPlugin(uint64_t id) : id_(id) {}
    void ping() override {}
    void requestServiceWithReply(std::function<void(uint64_t)> reply) override { reply(id_); }

  private:
    uint64_t id_;
};

// Name and profiles are fixed, so the controllers of an add and a later remove differ in nothing
// but what the command line gives.
PKControllerRef controller(uint64_t hash, bool remote) {
    return PKController::controllerWithDeviceHash(
        hash, "peer", PKProfileGamepad | PKProfileExtendedGamepad | PKProfileMotion, remote);
}

}  // namespace

int main(int argc, char** argv) {
    // Status 2 stands for bad arguments or no connection, 0 for a normal end of input.
    if (argc < 2) return 2;
    std::string role = argv[1];
    auto c = FKRelmConnection::initWithMachServiceName(kPadlinkRelayServiceName);
    if (!c) return 2;
    if (role == "hid" && argc > 2) {
        c->setExportedInterface(
            FKRelmInterface::interfaceWithProtocol(PKHIDRelmInterface::protocol()));
        // The exported object is set before resume, so the daemon's request finds something to
        // answer it.
        c->setExportedObject(std::make_shared<HIDPlugin>(std::stoull(argv[2])));
        c->setRemoteObjectInterface(
            FKRelmInterface::interfaceWithProtocol(PKDRelayOperations::daemonRelmInterface()));
        c->resume();
        c->remoteObjectProxy()->call<&PKDRelayOperations::ping>();
        // Says that the ping was issued, not that the daemon has handled it. The flush in endl
        // matters because output to a pipe is otherwise held back in a buffer.
        std::cout << "ready" << std::endl;
        std::string line;
        // Lines are read and dropped: the process only has to stay alive, since its exit would end
        // the connection.
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    if (role != "vaxtra") return 2;
    c->setRemoteObjectInterface(
        FKRelmInterface::interfaceWithProtocol(PKDRelayOperations::padlinkDaemon()));
    c->resume();
    auto p = c->remoteObjectProxy();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "add" || cmd == "remove") {
            uint64_t hash = 0;
            // Fields missing from the line end up as 0: "remove 77 0" gives hash 77, forward 0 and
            // remote 0.
            int forward = 0, remote = 0;
            in >> hash >> forward >> remote;
            if (cmd == "add")
                p->call<&PKDRelayOperations::addController>(controller(hash, remote), forward != 0);
            else
                p->call<&PKDRelayOperations::removeController>(controller(hash, remote),
                                                               forward != 0);
        } else if (cmd == "touch") {
            uint64_t udid = 0;
            double x = 0, y = 0;
            int down = 0;
            in >> udid >> x >> y >> down;
            // The fourth argument is a constant; the tests' recording app leaves it out of its
            // text.
            p->call<&PKDRelayOperations::microControllerWithUDID>(udid, x, y, uint64_t(1234),
                                                                  down != 0);
        } else if (cmd == "fg" || cmd == "bg") {
            int32_t pid = 0;
            in >> pid;
            if (cmd == "fg")
                p->call<&PKDRelayOperations::appWillEnterForegroundWithPID>(pid);
            else
                p->call<&PKDRelayOperations::appDidEnterBackgroundWithPID>(pid);
        } else if (cmd == "ping") {
            p->call<&PKDRelayOperations::ping>();
        }
        // Written after each line, even one with an unknown command. It tells the test that the
        // call was issued, so effects in the daemon must be awaited separately.
        std::cout << "ok" << std::endl;
    }
    c->invalidate();
    return 0;
}
