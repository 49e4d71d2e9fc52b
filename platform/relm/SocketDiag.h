// What the kernel knows about Unix-domain sockets, read through its socket-diagnostics netlink
// interface: the far end of a connected socket, the clients waiting on a listening one, and the
// processes that hold a socket open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace relm {

// The inode of the socket at the other end of the connected socket fd; nothing when the kernel
// cannot tell (the peer is gone, or the interface is not available).
std::optional<uint64_t> socketPeerInode(int fd);

// How many connections wait in the listening socket's queue whose client still holds its end
// (a client that gave up counts no more); nothing when the kernel cannot tell. With
// discardAbandoned, connections at the head of the queue whose client has gone are accepted and
// closed (only for a socket nobody else accepts on).
std::optional<size_t> waitingClients(int listenFd, bool discardAbandoned = false);

// The processes that hold the socket with this inode among their descriptors, as far as this
// process may read their descriptor tables (its own user's processes, or all as root).
std::vector<pid_t> processesHoldingSocket(uint64_t inode);

}  // namespace relm
