/*
 * A small HTTP server on the loopback address that records requests and gives a configurable
 * reply. The constructor opens the port and starts a thread, which serves one connection after
 * another until the destructor stops it. The mutex guards the reply settings and the recorded
 * requests, which the test and the server thread share. A second class supplies a port on which
 * connections fail.
 */
#include "HttpStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

// The name is compared without regard to case, and the colon must follow it directly:
// "Content-type" has 12 characters, so the colon must be at index 12. The first match wins, and a
// missing header looks the same as an empty one.
std::string HttpStub::Request::Header(const std::string& name) const {
    for (const auto& header : headers) {
        size_t colon = header.find(':');
        if (colon != std::string::npos &&
            strncasecmp(header.c_str(), name.c_str(), name.size()) == 0 && colon == name.size()) {
            size_t start = header.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? std::string() : header.substr(start);
        }
    }
    return {};
}

namespace {

// A TCP socket bound to a free port of the loopback address; answers the port.
int BindLoopback(int socket) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then tells which one it was.
    address.sin_port = 0;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

// The socket is bound but does not listen, so connections are refused, while the binding keeps the
// port from being given to another program.
ClosedPort::ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    port_ = BindLoopback(socket_);
}

ClosedPort::~ClosedPort() {
    ::close(socket_);
}

HttpStub::HttpStub() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = BindLoopback(listener_);
    ::listen(listener_, 8);
    // Started last, since the thread uses the listener at once. Listening has already begun, so an
    // early client waits in the queue instead of being refused.
    thread_ = std::thread([this] { Serve(); });
}

HttpStub::~HttpStub() {
    // The order matters: the flag ends the loop, the shutdown wakes a waiting poll, and the
    // descriptor is closed only after the thread has finished with it.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

// The reply stays in force for later requests until it is replaced.
void HttpStub::SetReply(int status, std::string contentType, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    contentType_ = std::move(contentType);
    body_ = std::move(body);
}

std::vector<HttpStub::Request> HttpStub::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while the server goes on
    // recording.
    return requests_;
}

void HttpStub::Serve() {
    while (!stopping_) {
        pollfd fd{listener_, POLLIN, 0};
        // The 100 ms limit makes the loop look at the stop flag regularly even when no client
        // connects.
        if (::poll(&fd, 1, 100) <= 0) continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Handle(connection);
        ::close(connection);
    }
}

void HttpStub::Handle(int connection) {
    std::string data;
    char buffer[8192];
    size_t headerEnd = std::string::npos;
    auto readMore = [&]() {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<size_t>(n));
        return true;
    };
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        // A client that leaves before its header is complete gets no reply and is not recorded.
        if (!readMore()) return;
    }
    Request request;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    size_t space = first.find(' ');
    request.method = first.substr(0, space);
    // The target lies between the first and the last blank: "POST /a HTTP/1.1" gives "/a".
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        request.headers.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    // Without the header the text is empty and strtoul gives 0, so the body is taken as empty.
    size_t length = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
    // A client that sends this header, as curl may for larger bodies, holds the body back until it
    // gets the interim reply or tires of waiting.
    if (request.Header("Expect") == "100-continue") {
        const char* proceed = "HTTP/1.1 100 Continue\r\n\r\n";
        ::send(connection, proceed, std::char_traits<char>::length(proceed), MSG_NOSIGNAL);
    }
    // The 4 is the length of the blank-line separator, so the difference is the number of body
    // bytes received so far.
    while (data.size() - headerEnd - 4 < length) {
        if (!readMore()) break;
    }
    request.body = data.substr(headerEnd + 4, length);

    std::string reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the reply is sent, so a client that has its answer can count on the
        // request being in the list.
        requests_.push_back(request);
        reply = "HTTP/1.1 " + std::to_string(status_) + " Stub\r\nContent-Type: " + contentType_ +
                "\r\nContent-Length: " + std::to_string(body_.size()) +
                "\r\nConnection: close\r\n\r\n" + body_;
    }
    size_t sent = 0;
    // One send may take only part of the reply, so the loop continues from the bytes already sent.
    // MSG_NOSIGNAL turns a vanished client into an error result instead of a signal that would end
    // the test process.
    while (sent < reply.size()) {
        ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
}
