// URL sessions for plain downloads over http and https. An ephemeral session keeps nothing: no
// cookies, no cache, no credentials. Each data task fetches one URL on a networking thread of its
// own and calls its completion once, on a global queue, with the body (at most the configuration's
// bound), the HTTP response and no error, or with no data and an error of FKURLErrorDomain.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

extern const char* const FKURLErrorDomain;  // "FKURLErrorDomain"
enum : int64_t {
    FKURLErrorUnknown = -1,
    FKURLErrorCancelled = -999,
    FKURLErrorTimedOut = -1001,
    FKURLErrorUnsupportedURL = -1002,
    FKURLErrorCannotFindHost = -1003,
    FKURLErrorCannotConnectToHost = -1004,
    FKURLErrorHTTPTooManyRedirects = -1007,
    FKURLErrorDataLengthExceedsMaximum = -1103,
};

struct FKURLSessionConfiguration {
    // ephemeralSessionConfiguration
    static FKURLSessionConfiguration ephemeralSessionConfiguration() { return {}; }
    size_t maximumBodyBytes = 16u << 20;
    long maximumRedirects = 5;
    double timeoutIntervalForRequest = 30;   // seconds without progress
    double timeoutIntervalForResource = 60;  // seconds in all
};

struct FKHTTPURLResponse {
    long statusCode = 0;
    std::string URL;  // where the body came from, after redirects
};

using FKURLSessionDataTaskCompletion = std::function<void(
    std::optional<FKData> data, std::shared_ptr<const FKHTTPURLResponse> response, FKErrorPtr)>;

class FKURLSession;

class FKURLSessionDataTask {
  public:
    // Starts the fetch (once).
    void resume();

  private:
    friend class FKURLSession;
    std::weak_ptr<FKURLSession> session_;
    FKURLSessionConfiguration configuration_;
    std::string URL_;
    FKURLSessionDataTaskCompletion completion_;
    bool ofInvalidatedSession_ = false;
    std::once_flag started_;
};

class FKURLSession : public std::enable_shared_from_this<FKURLSession> {
  public:
    // sessionWithConfiguration:
    static std::shared_ptr<FKURLSession> sessionWithConfiguration(
        FKURLSessionConfiguration configuration);
    // dataTaskWithURL:completionHandler: — only http and https URLs are fetched; any other is
    // answered with FKURLErrorUnsupportedURL when the task resumes.
    std::shared_ptr<FKURLSessionDataTask> dataTaskWithURL(
        std::string URL, FKURLSessionDataTaskCompletion completion);
    // Running tasks finish; a task made afterwards answers FKURLErrorCancelled.
    void finishTasksAndInvalidate();
    bool isInvalidated() const;
    std::string description() const;

  private:
    FKURLSessionConfiguration configuration_;
    mutable std::mutex mu_;
    bool invalidated_ = false;
};
