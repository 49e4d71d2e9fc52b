// Who is on the other end of a Unix-domain socket, as the kernel tells it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace relm {

struct PeerIdentity {
    pid_t pid = 0;
    uid_t euid = 0, ruid = 0;
    gid_t egid = 0, rgid = 0;
    uint64_t startTime = 0;  // clock ticks after boot, from /proc/<pid>/stat
    uint32_t session = 0;
    // The executable of the peer (/proc/<pid>/exe); empty when the process that connected could
    // not be pinned down (it exited, or its pid was reused while we looked).
    std::string executable;
};

// Reads the peer of a connected socket. The pid is pinned with a pidfd (the kernel's own for the
// socket when it offers one), and the executable is read only while that pidfd shows the
// process alive, so a reused pid never lends its rights to another process.
PeerIdentity readPeerIdentity(int socketFd);

// The same facts for a process known by pid (the launcher's own children).
PeerIdentity readProcessIdentity(pid_t pid);

}  // namespace relm
