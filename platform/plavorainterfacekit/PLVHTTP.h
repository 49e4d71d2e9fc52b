// The HTTP client of the cloud-media frameworks (libcurl): one request at a time per call, on
// the calling thread. Only URLs that PLVURL accepts are requested; redirects are not followed;
// the response body is bounded and the request timed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fundra/FKError.h"
#include "plavorainterfacekit/PLVURL.h"

extern const char* const PLVHTTPErrorDomain;  // "PLVHTTPErrorDomain"

// URL-session options of a request (the platform's session configuration).
struct PLVURLSessionConfiguration {
    double timeoutIntervalForRequest = 15;  // seconds, whole request
    size_t maximumResponseBytes = 1 << 20;
};

struct PLVHTTPRequest {
    std::string method = "GET";
    PLVURL url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct PLVHTTPResponse {
    long status = 0;
    std::string body;
};

// The response, or an error (transport failure, time-out, oversized body: PLVHTTPErrorDomain).
bool PLVHTTPPerform(const PLVHTTPRequest& request, const PLVURLSessionConfiguration& options,
                    PLVHTTPResponse* response, FKErrorPtr* error);
