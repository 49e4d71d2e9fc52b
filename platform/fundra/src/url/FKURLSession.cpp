/*
 * Fetches http and https bodies with libcurl, one transfer per data task. A session hands its
 * configuration to the tasks it makes and marks those made after it was invalidated. Resuming a
 * task starts the transfer on a detached thread, and the outcome reaches the completion on a
 * global dispatch queue. Each task starts at most once, and a body above the configured size ends
 * in an error.
 */
#include "fundra/FKURLSession.h"

#include <curl/curl.h>

#include <cstdio>
#include <thread>

#include "system/Dispatch.h"

const char* const FKURLErrorDomain = "FKURLErrorDomain";

namespace {

struct Body {
    FKData data;
    size_t limit = 0;
    // Records why collect() stopped, since libcurl itself reports only a general write error.
    bool tooLarge = false;
};

// libcurl calls this for each piece of the body. Returning a count other than the one offered
// makes it abort the transfer. A body of exactly the limit is still accepted.
size_t collect(char* bytes, size_t size, size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const size_t n = size * count;
    if (body->data.size() + n > body->limit) {
        body->tooLarge = true;
        return 0;  // ends the transfer
    }
    body->data.insert(body->data.end(), bytes, bytes + n);
    return n;
}

bool isWebURL(const std::string& url) {
    auto starts = [&](const char* scheme) {
        const size_t n = std::char_traits<char>::length(scheme);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

FKErrorPtr urlError(int64_t code, const std::string& text) {
    return FKError::make(FKURLErrorDomain, code, text);
}

int64_t codeFor(CURLcode c) {
    switch (c) {
        case CURLE_OPERATION_TIMEDOUT:
            return FKURLErrorTimedOut;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return FKURLErrorUnsupportedURL;
        case CURLE_COULDNT_RESOLVE_HOST:
            return FKURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return FKURLErrorCannotConnectToHost;
        case CURLE_TOO_MANY_REDIRECTS:
            return FKURLErrorHTTPTooManyRedirects;
        // Every other failure, TLS errors included, shares the unknown code; the message then
        // carries the detail.
        default:
            return FKURLErrorUnknown;
    }
}

void fetch(const std::string& url, const FKURLSessionConfiguration& configuration,
           const FKURLSessionDataTaskCompletion& completion) {
    static std::once_flag initialised;
    // Tasks run on threads of their own, so call_once makes one of them initialise libcurl while
    // the others wait.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!isWebURL(url))
        return completion(std::nullopt, nullptr,
                          urlError(FKURLErrorUnsupportedURL, "Only http and https URLs are fetched"));
    CURL* curl = curl_easy_init();
    if (!curl) return completion(std::nullopt, nullptr, urlError(FKURLErrorUnknown, "No session"));
    Body body;
    body.limit = configuration.maximumBodyBytes;
    // libcurl writes here during the transfer. It starts empty so that the error path can tell
    // whether there is a detailed message or the general text for the code is needed.
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only the web's own schemes, also after a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, configuration.maximumRedirects);
    // Ephemeral: no cookie engine, no stored credentials, nothing kept between tasks.
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // Keeps libcurl from using signals for its timeouts, which would not be sound with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The settings are in seconds and libcurl takes milliseconds, so 1.5 becomes 1500. The request
    // interval limits only the connecting phase, the resource interval the whole transfer.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(configuration.timeoutIntervalForRequest * 1000));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(configuration.timeoutIntervalForResource * 1000));
    // Stops early when the server announces a size above the limit. collect() covers bodies whose
    // size is not known beforehand.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(configuration.maximumBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    auto response = std::make_shared<FKHTTPURLResponse>();
    response->statusCode = status;
    // After redirects this is the last URL used. The text belongs to the handle, so it must be
    // read before the cleanup below.
    response->URL = effective ? effective : url;
    curl_easy_cleanup(curl);
    // Tested before the general failure, because a stop by collect() also leaves result at an
    // error and would be reported as unknown.
    if (body.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return completion(std::nullopt, response,
                          urlError(FKURLErrorDataLengthExceedsMaximum,
                                   "The body is larger than the session allows"));
    if (result != CURLE_OK)
        return completion(std::nullopt, response,
                          urlError(codeFor(result), message[0] ? message : curl_easy_strerror(result)));
    // An HTTP status such as 404 is not an error here: the body is delivered with a null error,
    // and the caller has to look at statusCode.
    completion(std::move(body.data), response, nullptr);
}

}  // namespace

void FKURLSessionDataTask::resume() {
    // A second resume() does nothing. The thread gets its own URL, configuration and completion,
    // so it does not need the task or the session to stay alive.
    std::call_once(started_, [this] {
        auto completion = std::move(completion_);
        if (!completion) return;
        // This completion runs directly on the thread that called resume(), before it returns,
        // unlike the one after a transfer.
        if (ofInvalidatedSession_)
            return completion(std::nullopt, nullptr,
                              urlError(FKURLErrorCancelled, "The session was invalidated"));
        // The transfer waits on the network, not on the system's work: it runs on a thread of
        // its own (as a session's networking does), and the completion on a global queue.
        std::thread([url = URL_, configuration = configuration_,
                     completion = std::move(completion)] {
            fetch(url, configuration,
                  [completion](std::optional<FKData> data,
                               std::shared_ptr<const FKHTTPURLResponse> response, FKErrorPtr e) {
                      dispatch_async(
                          dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                          [completion, data = std::move(data), response, e] {
                              completion(data, response, e);
                          });
                  });
        }).detach();
    });
}

std::shared_ptr<FKURLSession> FKURLSession::sessionWithConfiguration(
    FKURLSessionConfiguration configuration) {
    auto session = std::make_shared<FKURLSession>();
    session->configuration_ = configuration;
    return session;
}

std::shared_ptr<FKURLSessionDataTask> FKURLSession::dataTaskWithURL(
    std::string URL, FKURLSessionDataTaskCompletion completion) {
    auto task = std::make_shared<FKURLSessionDataTask>();
    task->session_ = weak_from_this();
    task->configuration_ = configuration_;
    task->URL_ = std::move(URL);
    std::lock_guard<std::mutex> lock(mu_);
    // The flag is fixed when the task is made, so a task made before the invalidation still runs
    // if it is resumed afterwards. The lock pairs with the one in finishTasksAndInvalidate().
    task->ofInvalidatedSession_ = invalidated_;
    task->completion_ = std::move(completion);
    return task;
}

void FKURLSession::finishTasksAndInvalidate() {
    std::lock_guard<std::mutex> lock(mu_);
    invalidated_ = true;
}

bool FKURLSession::isInvalidated() const {
    std::lock_guard<std::mutex> lock(mu_);
    return invalidated_;
}

std::string FKURLSession::description() const {
    char text[96];
    std::snprintf(text, sizeof text, "<FKURLSession: %p ephemeral>", static_cast<const void*>(this));
    return text;
}
