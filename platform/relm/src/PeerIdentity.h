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

// The image a process runs: its executable and start time; false when it is gone.
struct ProcessImage {
    std::string executable;
    uint64_t startTime = 0;
    bool operator==(const ProcessImage&) const = default;
};
bool readProcessImage(pid_t pid, ProcessImage& image);

// Who may speak for a connection: every process that holds the far end of the connected socket
// fd must run the executable `expected` (what the connecting process ran when the connection was
// accepted), read twice around the search so that an image replaced meanwhile is seen.
enum class PeerCheck {
    Verified,  // every holder runs `expected`
    Refused,   // a holder runs other code, or nothing could be proved
    Changed,   // a holder came, went or replaced its image while we looked
};
PeerCheck verifyPeerHolders(int socketFd, const PeerIdentity& connected,
                            std::string* detail = nullptr);

}  // namespace relm
