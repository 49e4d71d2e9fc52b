#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A port of 127.0.0.1 that nothing listens on while this lives: a socket bound to it and never
// listening, so no other program can take the port and a connection to it is refused.
class ClosedPort {
  public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::string BaseAddress() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int socket_ = -1;
    int port_ = 0;
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: answers every request with the reply set
// last and keeps what it received.
class HttpStub {
  public:
    struct Request {
        std::string method;
        std::string target;  // path and query
        std::vector<std::string> headers;
        std::string body;

        std::string Header(
            const std::string& name) const;  // value of the first header of that name
    };

    HttpStub();
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    void SetReply(int status, std::string contentType, std::string body);
    std::string BaseAddress() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Request> Requests();

  private:
    void Serve();
    void Handle(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    int status_ = 200;
    std::string contentType_ = "image/png";
    std::string body_;
    std::vector<Request> requests_;
    std::thread thread_;
};
