/*
 * Asks the Linux kernel about Unix sockets: who is at the other end, how many clients wait on a
 * listener, and which processes hold a socket. The first two turn a descriptor into its inode
 * number and send one sock_diag request over netlink, whose answer reaches them attribute by
 * attribute through a callback. The last needs no descriptor and searches /proc for the inode, so
 * the inode from the peer lookup can be fed to it to find the processes at the far end. Nothing is
 * kept between calls, so each answer is a snapshot that may be out of date on return.
 */
#include "relm/SocketDiag.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace relm {

namespace {

// Asks for the one socket with this inode and calls attribute(type, data, length) for each
// attribute of the answer. False when there is no answer.
bool querySocket(uint64_t inode, uint32_t show,
                 const std::function<void(uint16_t, const uint8_t*, size_t)>& attribute) {
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return false;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_UNIX;
    // All bits set means a socket in any state matches. The inode field of the protocol has 32
    // bits, hence the cut on the next line and again when the answer is checked.
    message.request.udiag_states = ~0u;
    message.request.udiag_ino = uint32_t(inode);
    message.request.udiag_show = show;
    // All ones is the protocol's way to say that no cookie is known, so the kernel matches by
    // inode alone.
    message.request.udiag_cookie[0] = message.request.udiag_cookie[1] = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) == ssize_t(sizeof message)) {
        alignas(nlmsghdr) uint8_t buffer[32768];
        ssize_t n;
        do {
            n = ::recv(nl, buffer, sizeof buffer, 0);
        } while (n < 0 && errno == EINTR);
        auto* h = reinterpret_cast<nlmsghdr*>(buffer);
        // A refusal, such as for an inode that no longer exists, arrives as a message of type
        // NLMSG_ERROR, fails this test and leaves found false.
        if (n > 0 && NLMSG_OK(h, size_t(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            h->nlmsg_len >= NLMSG_LENGTH(sizeof(unix_diag_msg))) {
            auto* diag = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
            if (diag->udiag_ino == uint32_t(inode)) {
                found = true;
                size_t left = h->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg));
                auto* a = reinterpret_cast<nlattr*>(reinterpret_cast<uint8_t*>(diag) +
                                                    NLMSG_ALIGN(sizeof(unix_diag_msg)));
                // Each attribute is a 4-byte header plus payload, and nla_len counts both. Three
                // waiting clients make a payload of 12 and an nla_len of 16. A length below the
                // header or beyond what is left ends the walk.
                while (left >= sizeof(nlattr) && a->nla_len >= sizeof(nlattr) &&
                       a->nla_len <= left) {
                    attribute(a->nla_type & NLA_TYPE_MASK,
                              reinterpret_cast<const uint8_t*>(a) + NLA_HDRLEN,
                              a->nla_len - NLA_HDRLEN);
                    size_t step = NLA_ALIGN(a->nla_len);
                    // left is unsigned, so subtracting a step that padding has made larger than
                    // the rest would wrap around and let the walk run past the message.
                    if (step >= left) break;
                    left -= step;
                    a = reinterpret_cast<nlattr*>(reinterpret_cast<uint8_t*>(a) + step);
                }
            }
        }
    }
    ::close(nl);
    return found;
}

// For a socket, st_ino is the number that sock_diag and the "socket:[n]" links in /proc use too.
// Other files are refused, as their inode numbers could match some unrelated socket.
std::optional<uint64_t> inodeOf(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    return uint64_t(st.st_ino);
}

}  // namespace

std::optional<uint64_t> socketPeerInode(int fd) {
    auto inode = inodeOf(fd);
    if (!inode) return std::nullopt;
    std::optional<uint64_t> peer;
    querySocket(*inode, UDIAG_SHOW_PEER, [&](uint16_t type, const uint8_t* data, size_t length) {
        if (type != UNIX_DIAG_PEER || length < sizeof(uint32_t)) return;
        uint32_t value;
        std::memcpy(&value, data, sizeof value);
        // Zero stands for no peer, so the result stays empty, just as when the kernel gives no
        // answer.
        if (value) peer = value;
    });
    return peer;
}

std::optional<size_t> waitingClients(int listenFd, bool discardAbandoned) {
    auto inode = inodeOf(listenFd);
    if (!inode) return std::nullopt;
    // Each round removes at most one abandoned entry and then asks again, because the queue has
    // moved on. With discarding on, a queue of 0, 0, 51, 0, 77 takes two rounds of accept and
    // close; the third sees 51, 0, 77 and returns 2. The zero behind 51 is not counted but stays
    // queued. The limit keeps a steady stream of leaving clients from holding the caller here.
    for (int round = 0; round < 4096; ++round) {
        // The queue in order, each entry the inode of its client's socket (0: it closed it).
        std::vector<uint32_t> queue;
        bool ok = querySocket(
            *inode, UDIAG_SHOW_ICONS, [&](uint16_t type, const uint8_t* data, size_t length) {
                if (type != UNIX_DIAG_ICONS) return;
                for (size_t i = 0; i + sizeof(uint32_t) <= length; i += sizeof(uint32_t)) {
                    uint32_t value;
                    std::memcpy(&value, data + i, sizeof value);
                    queue.push_back(value);
                }
            });
        if (!ok) return std::nullopt;
        if (discardAbandoned && !queue.empty() && queue.front() == 0) {
            // accept takes the head of the queue: the one whose client has gone.
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                continue;
            }
        }
        size_t waiting = 0;
        for (uint32_t v : queue) waiting += v != 0;
        return waiting;
    }
    return std::nullopt;
}

// Processes whose fd directory cannot be opened, because they have ended or belong to another
// user, are skipped, so an empty result does not prove that nobody holds the socket.
std::vector<pid_t> processesHoldingSocket(uint64_t inode) {
    std::vector<pid_t> holders;
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = ::opendir("/proc");
    if (!proc) return holders;
    while (dirent* e = ::readdir(proc)) {
        char* end;
        long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only names that are numbers throughout; "self" or "net" leave text at end.
        if (*end || pid <= 0) continue;
        std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) continue;
        while (dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            char link[64];
            ssize_t n = ::readlinkat(dirfd(fds), f->d_name, link, sizeof link - 1);
            // readlinkat adds no terminator, so the lengths are compared before the bytes. The
            // longest target has 29 characters, so a link cut to fit the buffer cannot match.
            if (n <= 0 || size_t(n) != target.size()) continue;
            if (std::memcmp(link, target.data(), target.size()) == 0) {
                holders.push_back(pid_t(pid));
                // One match is enough: a process with several descriptors for the socket is listed
                // once.
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return holders;
}

}  // namespace relm
