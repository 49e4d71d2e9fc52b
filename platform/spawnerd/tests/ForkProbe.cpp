// The connect-fork-exec race, for the launcher's process tests:
//
//   spawnerd_fork_probe <socket path> plain   asks over its own connection
//   spawnerd_fork_probe <socket path> fork    connects, forks, and runs /bin/sleep in its own
//                                             place (keeping the socket) while the child asks
//
// and prints "granted=1" or "granted=0" (or "error") on standard output.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "relm/WireCodec.h"
#include "relm/relm.h"

namespace {

std::string exeOf(pid_t pid) {
    char buf[4096];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

int ask(int fd) {
    relm::wire::FrameHeader h;
    h.flags = relm::wire::kFlagWantsReply;
    h.messageId = 1;
    std::vector<uint8_t> frame;
    std::vector<int> fds;
    if (!relm::wire::encodeFrame(*relm_dictionary_create(), h, frame, fds, nullptr) ||
        ::write(fd, frame.data(), frame.size()) != ssize_t(frame.size()))
        return -1;
    std::vector<uint8_t> in;
    relm::wire::FrameHeader r;
    for (;;) {
        uint8_t buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return -1;
        in.insert(in.end(), buf, buf + n);
        if (in.size() < relm::wire::kHeaderSize) continue;
        if (!relm::wire::decodeHeader(in.data(), in.size(), r, nullptr)) return -1;
        if (in.size() >= relm::wire::kHeaderSize + r.bodyLength) break;
    }
    std::vector<std::shared_ptr<relm::OwnedFd>> none;
    auto reply =
        relm::wire::decodeBody(in.data() + relm::wire::kHeaderSize, r.bodyLength, none, nullptr);
    return reply ? int(relm_dictionary_get_bool(reply, "granted")) : -1;
}

void report(int granted) {
    if (granted < 0)
        std::printf("error\n");
    else
        std::printf("granted=%d\n", granted);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // inherited across fork and exec
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        report(-1);
        return 1;
    }
    if (std::strcmp(argv[2], "fork") != 0) {
        report(ask(fd));
        return 0;
    }
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child > 0) {
        // The parent becomes the entitled program, the socket still open.
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        return 1;
    }
    // The child asks once its parent runs the other program.
    pid_t parent = ::getppid();
    for (int i = 0; i < 5000 && exeOf(parent).find("sleep") == std::string::npos; ++i)
        ::usleep(1000);
    report(ask(fd));
    return 0;
}
