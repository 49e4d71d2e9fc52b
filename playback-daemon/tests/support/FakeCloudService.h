// A media service's cloud extension for tests: an HTTP server on 127.0.0.1 that serves one
// configuration document and queue segments, refuses queue requests without the expected
// authorisation with 401, and keeps a journal of every request it got.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers from a background thread on a port the system picks, while the test changes the answers
// or holds them back. One mutex guards the settings, the hold flags and the journal, and one
// condition variable wakes both held handlers and tests waiting for requests. Handlers record a
// request before they wait or answer, so the journal also shows held and refused ones. The
// destructor releases held handlers before it stops the server and joins the thread.
class FakeCloudService {
  public:
    struct Request {
        std::string method, path, query, authorization, allowExplicit, updateTasteProfile, session,
            body;
    };

    FakeCloudService() {
        // The pattern also takes longer paths, but requestsTo() compares the path exactly, so a
        // request for "/v2/configuration/x" is answered without being counted there.
        server_.Get(R"(/v2/configuration.*)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        // note() locks the same mutex, which is not recursive, so it has to run
                        // before the lock below is taken.
                        note(req);
                        std::unique_lock<std::mutex> lock(mu_);
                        // Waiting gives up the mutex, so setters and release() can run meanwhile.
                        // Status and body are read after the wake-up: a held request gets the
                        // configuration set last.
                        cv_.wait(lock, [this] { return !holdConfiguration_; });
                        res.status = configurationStatus_;
                        res.set_content(configuration_, "application/json");
                    });
        server_.Post("/v1/queue", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [this] { return !holdQueue_; });
            // Checked after the hold, so a header demanded while the request was waiting applies
            // to it. The 401 goes out without a body and whatever queueStatus_ says.
            if (!requiredAuthorization_.empty() &&
                req.get_header_value("Authorization") != requiredAuthorization_) {
                res.status = 401;
                return;
            }
            res.status = queueStatus_;
            res.set_content(segment_, "application/json");
        });
        // Follow-up segments are subject to neither the hold nor the authorisation check.
        server_.Get(R"(/v1/queues/.*)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        note(req);
                        std::lock_guard<std::mutex> lock(mu_);
                        res.status = queueStatus_;
                        res.set_content(segment_, "application/json");
                    });
        // Binding here, before the thread starts, makes the port known to url() as soon as the
        // object exists.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() ends only a server already listening (one stopped before would listen for
        // ever): wait, bounded, for the listener to be up.
        for (int i = 0; i < 10000 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeCloudService() {
        // A handler still waiting on a hold would keep the server from finishing, and join() would
        // then block.
        release();
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string configurationURL() const { return url("/v2/configuration"); }

    void setConfiguration(std::string body, int status = 200) {
        // Body and status change under one lock, so no answer mixes an old body with a new status.
        std::lock_guard<std::mutex> lock(mu_);
        configuration_ = std::move(body);
        configurationStatus_ = status;
    }
    void setSegment(std::string body, int status = 200) {
        std::lock_guard<std::mutex> lock(mu_);
        segment_ = std::move(body);
        queueStatus_ = status;
    }
    // Queue requests whose "Authorization" is not this answer 401 ("": no check).
    void requireAuthorization(std::string header) {
        std::lock_guard<std::mutex> lock(mu_);
        requiredAuthorization_ = std::move(header);
    }
    // Held requests wait until release().
    void holdConfiguration() {
        std::lock_guard<std::mutex> lock(mu_);
        holdConfiguration_ = true;
    }
    void holdQueue() {
        std::lock_guard<std::mutex> lock(mu_);
        holdQueue_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mu_);
        // Clears both holds at once; a test that wants only one of them lifted cannot use this.
        holdConfiguration_ = holdQueue_ = false;
        cv_.notify_all();
    }

    std::vector<Request> journal() const {
        std::lock_guard<std::mutex> lock(mu_);
        // Returns a copy, so callers can walk through it while handlers go on appending.
        return journal_;
    }
    std::vector<Request> requestsTo(const std::string& path) const {
        std::vector<Request> out;
        for (auto& r : journal())
            if (r.path == path) out.push_back(r);
        return out;
    }
    // Whether exactly one configuration request came, with these authorisation and session
    // headers.
    ::testing::AssertionResult oneConfigurationRequest(const std::string& authorization,
                                                       const std::string& session) const {
        auto requests = requestsTo("/v2/configuration");
        // Catches none as well as several, and protects the access to the first element below.
        if (requests.size() != 1)
            return ::testing::AssertionFailure()
                   << requests.size() << " configuration requests came, not 1";
        if (requests[0].authorization != authorization || requests[0].session != session)
            return ::testing::AssertionFailure()
                   << "the configuration request came with authorization \""
                   << requests[0].authorization << "\" and session \"" << requests[0].session
                   << "\"";
        return ::testing::AssertionSuccess();
    }
    // Waits (bounded) until `count` requests have come to `path`.
    bool waitForRequests(const std::string& path, size_t count) const {
        std::unique_lock<std::mutex> lock(mu_);
        // The condition is tested before any waiting, so requests that came earlier count. More
        // than `count` also satisfies it.
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            size_t n = 0;
            for (auto& r : journal_) n += r.path == path;
            return n >= count;
        });
    }

  private:
    void note(const httplib::Request& req) {
        Request r{req.method,
                  req.path,
                  {},
                  req.get_header_value("Authorization"),
                  req.get_header_value("X-Plavora-Allow-Explicit-Content"),
                  req.get_header_value("X-Plavora-Update-Taste-Profile"),
                  req.get_header_value("X-Plavora-Session"),
                  req.body};
        // The parameters are sorted by name, so the text can differ from the order sent:
        // "?b=2&a=1" is recorded as "a=1&b=2".
        for (auto& [k, v] : req.params) r.query += (r.query.empty() ? "" : "&") + k + "=" + v;
        std::lock_guard<std::mutex> lock(mu_);
        journal_.push_back(std::move(r));
        // Wakes waitForRequests(). Held handlers wake too, find their flag still set and go back
        // to waiting.
        cv_.notify_all();
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Mutable because const readers such as journal() and waitForRequests() must lock and wait as
    // well.
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::string configuration_ = R"({"queueEndpoint": "/v1/queue"})";
    int configurationStatus_ = 200;
    // Two items, so that next track has somewhere to go; just the first one declares fast-forward.
    std::string segment_ =
        R"({"items": [{"identifier": "t1", "supportsFastForward": true}, {"identifier": "t2"}]})";
    int queueStatus_ = 200;
    std::string requiredAuthorization_;
    bool holdConfiguration_ = false;
    bool holdQueue_ = false;
    std::vector<Request> journal_;
};
