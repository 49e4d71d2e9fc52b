// Test support: a peer that speaks the wire protocol by hand over a plain socket, for tests that
// send what no well-behaved client would (descriptors no frame claims, floods, partial frames).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "relm/WireCodec.h"
#include "relm/relm.h"

// A plain socket connected to the named service of the device root (for hostile input); -1 on
// failure.
inline int rawConnect(const std::string& root, const std::string& service) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = root + "/var/run/relm/" + service;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The wire bytes of one frame carrying message.
inline std::vector<uint8_t> rawFrame(const relm_object_t& message, uint32_t flags = 0,
                                     uint64_t id = 1) {
    relm::wire::FrameHeader h;
    h.flags = flags;
    h.messageId = id;
    std::vector<uint8_t> frame;
    std::vector<int> fds;
    std::string error;
    EXPECT_TRUE(relm::wire::encodeFrame(*message, h, frame, fds, &error)) << error;
    return frame;
}

// Sends bytes with the descriptors `fds` beside them (blocking); false when the peer is gone.
inline bool rawSend(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds = {}) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        iovec iov{const_cast<uint8_t*>(bytes.data()) + sent, bytes.size() - sent};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
        if (sent == 0 && !fds.empty()) {
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Reads one whole frame (waiting at most timeoutMs for each part); null when none came.
inline relm_object_t rawReadFrame(int fd, relm::wire::FrameHeader* header = nullptr,
                                  int timeoutMs = 10000) {
    std::vector<uint8_t> buf;
    auto fill = [&](size_t want) {
        while (buf.size() < want) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            uint8_t chunk[65536];
            ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, want - buf.size()), 0);
            if (n <= 0) return false;
            buf.insert(buf.end(), chunk, chunk + n);
        }
        return true;
    };
    relm::wire::FrameHeader h;
    if (!fill(relm::wire::kHeaderSize) ||
        !relm::wire::decodeHeader(buf.data(), buf.size(), h, nullptr) ||
        !fill(relm::wire::kHeaderSize + h.bodyLength))
        return nullptr;
    std::vector<std::shared_ptr<relm::OwnedFd>> none;
    if (header) *header = h;
    return relm::wire::decodeBody(buf.data() + relm::wire::kHeaderSize, h.bodyLength, none,
                                  nullptr);
}
