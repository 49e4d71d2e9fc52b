/*
 * Establishes which process is behind a connected Unix socket and whether the processes holding
 * its far end all run the same program. One path takes credentials from the socket, pins the pid
 * with a pidfd and adds facts from /proc; the other searches for the holders and compares their
 * images with that earlier identity. An empty executable is the common sign that identity could
 * not be established, and verification refuses it.
 */
#include "PeerIdentity.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "libproc/ProcStat.h"
#include "libproc/ProcessPath.h"
#include "relm/SocketDiag.h"

#ifndef SO_PEERPIDFD
// For headers that lack the constant. A kernel without the option fails the getsockopt call, and
// readPeerIdentity() then opens a pidfd by pid.
#define SO_PEERPIDFD 77
#endif

namespace relm {

namespace {

// The first two numbers on each line are the real and effective ids. If the file cannot be read,
// the values already in id remain.
void readIds(pid_t pid, PeerIdentity& id) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        unsigned long r, e;
        if (std::sscanf(line.c_str(), "Uid: %lu %lu", &r, &e) == 2) {
            id.ruid = uid_t(r);
            id.euid = uid_t(e);
        } else if (std::sscanf(line.c_str(), "Gid: %lu %lu", &r, &e) == 2) {
            id.rgid = gid_t(r);
            id.egid = gid_t(e);
        }
    }
}

// The zero timeout makes this a check without waiting. A poll error returns -1 and thus also
// counts as not alive.
bool alive(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    return r == 0;  // readable means the process has exited
}

// The pid a pidfd refers to, from its fdinfo; -1 or 0 when the process is gone.
pid_t pidOfPidfd(int pidfd) {
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(in, line)) {
        long p;
        if (std::sscanf(line.c_str(), "Pid: %ld", &p) == 1) return pid_t(p);
    }
    return -1;
}

// Everything is read first and the pidfd checked afterwards. A process still alive at that point
// has held its pid throughout, so the facts cannot come from a successor; otherwise the executable
// stays empty.
void fill(pid_t pid, int pidfd, PeerIdentity& id) {
    readIds(pid, id);
    ProcStat stat;
    bool statOk = proc_pid_stat(pid, &stat);
    std::string exe = proc_pidpath_string(pid);
    if (pidfd >= 0 && alive(pidfd) && statOk) {
        id.startTime = stat.startTime;
        id.session = stat.session;
        id.executable = exe;
    }
}

}  // namespace

PeerIdentity readPeerIdentity(int socketFd) {
    PeerIdentity id;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
        return id;
    id.pid = cred.pid;
    id.euid = id.ruid = cred.uid;
    id.egid = id.rgid = cred.gid;
    int pidfd = -1;
    len = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0) pidfd = -1;
    // A process that has exited no longer shows its pid in fdinfo, so it fails this comparison as
    // well. The result then has a pid and ids but no executable.
    if (pidfd >= 0 && pidOfPidfd(pidfd) != cred.pid) {
        ::close(pidfd);
        return id;  // the process that connected is gone
    }
    if (pidfd < 0) pidfd = int(::syscall(SYS_pidfd_open, cred.pid, 0));
    ucred keep = cred;
    fill(cred.pid, pidfd, id);
    // The credentials of the socket are those of connect time; keep them over /proc's.
    id.euid = keep.uid;
    id.egid = keep.gid;
    if (pidfd >= 0) ::close(pidfd);
    return id;
}

// The start time may already be set when this returns false for an empty path, so use image only
// on success.
bool readProcessImage(pid_t pid, ProcessImage& image) {
    ProcStat stat;
    if (!proc_pid_stat(pid, &stat)) return false;
    image.startTime = stat.startTime;
    image.executable = proc_pidpath_string(pid);
    return !image.executable.empty();
}

// Checks run from missing knowledge to concrete mismatch, and detail receives the reason for the
// verdict. Changed is kept apart from Refused because it says only that the holders did not stay
// the same during the search.
PeerCheck verifyPeerHolders(int socketFd, const PeerIdentity& connected, std::string* detail) {
    auto say = [&](PeerCheck verdict, const std::string& why) {
        if (detail) *detail = why;
        return verdict;
    };
    if (connected.executable.empty()) return say(PeerCheck::Refused, "the peer is not known");
    auto inode = socketPeerInode(socketFd);
    if (!inode) return say(PeerCheck::Refused, "the far end of the socket is not known");
    // Two searches, each followed by a read of every holder's image: any difference between
    // them means a process forked, exited or ran exec while we looked.
    std::vector<std::pair<pid_t, ProcessImage>> first, second;
    for (auto* pass : {&first, &second}) {
        for (pid_t pid : processesHoldingSocket(*inode)) {
            ProcessImage image;
            // A blank image keeps the unreadable holder in the list. If it is unreadable both
            // times the passes agree, but the executable comparison below still refuses it.
            if (!readProcessImage(pid, image)) image = {};
            pass->emplace_back(pid, std::move(image));
        }
    }
    if (first != second) return say(PeerCheck::Changed, "a holder of the connection changed");
    if (first.empty()) return say(PeerCheck::Refused, "no process could be seen holding it");
    for (const auto& [pid, image] : first) {
        if (image.executable != connected.executable)
            return say(PeerCheck::Refused,
                       "pid " + std::to_string(pid) + " runs " +
                           (image.executable.empty() ? std::string("?") : image.executable));
        // Start time is compared only for the connecting pid. Other holders, such as forked
        // children, began at other times and need only run the same executable.
        if (pid == connected.pid && image.startTime != connected.startTime)
            return say(PeerCheck::Refused, "the connecting pid was reused");
    }
    return say(PeerCheck::Verified, "");
}

// If no pidfd can be opened, the executable, start time and session keep their defaults.
PeerIdentity readProcessIdentity(pid_t pid) {
    PeerIdentity id;
    id.pid = pid;
    int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    fill(pid, pidfd, id);
    if (pidfd >= 0) ::close(pidfd);
    return id;
}

}  // namespace relm
