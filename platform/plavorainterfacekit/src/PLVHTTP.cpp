/*
 * Performs one blocking HTTP request through libcurl, gathering the body in memory up to a limit.
 * The URL and headers are checked before a curl handle exists, so those early returns have nothing
 * to release. True means that a response arrived, whatever its status; redirects aren't followed,
 * so a 302 comes back as a status for the caller to judge. Failures carry codes 1 to 6 in this
 * file's error domain.
 */
#include "plavorainterfacekit/PLVHTTP.h"

#include <curl/curl.h>

#include <mutex>

const char* const PLVHTTPErrorDomain = "PLVHTTPErrorDomain";

namespace {

struct Sink {
    std::string* body;
    size_t limit;
    bool overflow = false;
};

// Returning fewer bytes than offered makes curl stop. With a limit of 10 and 8 bytes held, a chunk
// of 3 is refused whole, since 11 exceeds 10, and overflow records why the transfer ended.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->body->size() + n > sink->limit) {
        sink->overflow = true;
        return 0;  // aborts the transfer
    }
    sink->body->append(data, n);
    return n;
}

}  // namespace

bool PLVHTTPPerform(const PLVHTTPRequest& request, const PLVURLSessionConfiguration& options,
                    PLVHTTPResponse* response, FKErrorPtr* error) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // The URL is checked again here, whoever built it.
    std::string reason;
    std::string text = request.url.string();
    if (!PLVURL::parse(text, &reason))
        return FKSetError(error, FKError::make(PLVHTTPErrorDomain, 1, "URL refused: " + reason));
    // A line break in a name or value would start another header line in the request, and a colon
    // in a name would move the split between name and value.
    for (const auto& [name, value] : request.headers)
        if (name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return FKSetError(error, FKError::make(PLVHTTPErrorDomain, 2, "malformed header"));

    CURL* curl = curl_easy_init();
    if (!curl) return FKSetError(error, FKError::make(PLVHTTPErrorDomain, 3, "no HTTP client"));
    // The caller may pass the same response for a second attempt, and collect appends, so the old
    // body has to go first.
    response->body.clear();
    Sink sink{&response->body, options.maximumResponseBytes};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if (request.method == "POST")
        headers = curl_slist_append(headers, "Content-Type: application/json");
    // An empty "Expect:" stops curl from adding its own Expect header to larger posts, which would
    // make it wait for a 100 answer before sending the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, text.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The asterisk matches every host, so proxy settings from the environment are not used.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    long timeoutMs = long(options.timeoutIntervalForRequest * 1000);
    // Curl reads 0 as no time limit, so 0.0004 seconds, which truncates to 0 ms, becomes 1 ms
    // instead.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Catches a body whose announced length is too large; collect covers those that announce none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maximumResponseBytes));
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // Curl doesn't copy this buffer, so request.body must stay unchanged until the transfer
        // ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response->status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Tested before the general case, because an aborted write also sets rc and would otherwise be
    // reported as code 6.
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
        return FKSetError(error, FKError::make(PLVHTTPErrorDomain, 4, "response body too long"));
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return FKSetError(error, FKError::make(PLVHTTPErrorDomain, 5, "request timed out"));
    if (rc != CURLE_OK)
        return FKSetError(error,
                          FKError::make(PLVHTTPErrorDomain, 6,
                                        std::string("request failed: ") + curl_easy_strerror(rc)));
    return true;
}
