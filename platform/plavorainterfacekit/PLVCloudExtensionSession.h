// A session with a media service's cloud extension. Before each request it runs its
// prepare-request hook; each request carries "Authorization" (the session's authHeader, when
// set), "X-Plavora-Allow-Explicit-Content" and "X-Plavora-Update-Taste-Profile" ("true" or
// "false") and "Accept-Language". On 401 it asks its authorisation provider for a new header and
// retries once. Requests run one at a time on the session's own queue.
//
// The queue request POSTs to the configuration's queue endpoint the JSON object
//   {"userActivity": {...}, "sessionIdentifier": s, "endpointIdentifier": s,
//    "requesterHomeUserID": s}
// and expects a queue segment: a JSON object (at most 1 MiB) whose "items", when present, is an
// array of at most 1000 objects, each with a string "identifier" (further members are kept).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "plavorainterfacekit/PLVCloudExtensionConfiguration.h"
#include "system/Dispatch.h"

extern const char* const
    PLVCloudExtensionSessionErrorDomain;  // "PLVCloudExtensionSessionErrorDomain"
enum : int64_t {
    PLVCloudExtensionSessionErrorClosed = 1,
    PLVCloudExtensionSessionErrorTransport = 2,
    PLVCloudExtensionSessionErrorStatus = 3,
    PLVCloudExtensionSessionErrorMalformedSegment = 4,
    PLVCloudExtensionSessionErrorNoQueueEndpoint = 5,
    PLVCloudExtensionSessionErrorAuthorizationFailed = 9,
};
inline constexpr size_t kPLVQueueSegmentMaxBytes = 1 << 20;
inline constexpr size_t kPLVQueueSegmentMaxItems = 1000;

// The queue-segment reader: the segment of a JSON text, or nothing with the reason.
std::optional<FKDictionary> PLVQueueSegmentFromText(const std::string& text, std::string* error);

class PLVCloudExtensionAuthProviderDelegate {
  public:
    virtual ~PLVCloudExtensionAuthProviderDelegate() = default;
    // authRenewalForSessionIdentifier:parentNetworkActivity:completion:
    virtual void authRenewalForSessionIdentifier(
        const std::string& sessionIdentifier,
        const std::shared_ptr<PLVNetworkActivity>& parentNetworkActivity,
        std::function<void(const std::string& sessionIdentifier,
                           std::optional<std::string> authHeader, FKErrorPtr error)>
            completion) = 0;
};

class PLVCloudExtensionSession : public std::enable_shared_from_this<PLVCloudExtensionSession> {
  public:
    using SegmentCompletion = std::function<void(std::shared_ptr<PLVCloudExtensionSession>,
                                                 std::optional<FKDictionary> segment, FKErrorPtr)>;
    using PrepareRequestHook = std::function<void(PLVCloudExtensionSession&)>;

    // initWithConfiguration:authProviderDelegate:
    static std::shared_ptr<PLVCloudExtensionSession> initWithConfiguration(
        std::shared_ptr<PLVCloudExtensionConfiguration> configuration,
        std::weak_ptr<PLVCloudExtensionAuthProviderDelegate> authProviderDelegate);

    std::shared_ptr<PLVCloudExtensionConfiguration> config() const;
    void setConfig(std::shared_ptr<PLVCloudExtensionConfiguration> config);
    std::string sessionIdentifier() const;
    void setSessionIdentifier(std::string v);
    int qosClass() const;
    void setQosClass(int v);
    bool allowExplicitContent() const;
    void setAllowExplicitContent(bool v);
    bool updateUserTasteProfile() const;
    void setUpdateUserTasteProfile(bool v);
    std::optional<std::string> authHeader() const;  // secret
    void setAuthHeader(std::optional<std::string> v);
    std::optional<std::string> endpointIdentifier() const;
    void setEndpointIdentifier(std::optional<std::string> v);
    std::optional<std::string> requesterHomeUserID() const;
    void setRequesterHomeUserID(std::optional<std::string> v);
    void setPrepareRequestHook(PrepareRequestHook hook);
    void setURLSessionConfiguration(PLVURLSessionConfiguration options);

    // requestQueueForActivity:networkActivity:completion: (completion once, on the session's
    // queue)
    void requestQueueForActivity(const FKDictionary& userActivity,
                                 std::shared_ptr<PLVNetworkActivity> networkActivity,
                                 SegmentCompletion completion);
    // getQueueSegmentFromURL:referrer:networkActivity:completion: (a GET of a segment)
    void getQueueSegmentFromURL(const PLVURL& url, std::optional<std::string> referrer,
                                std::shared_ptr<PLVNetworkActivity> networkActivity,
                                SegmentCompletion completion);

    // closeWithForce: no request starts after it; a forced close also drops the pending ones.
    void closeWithForce(bool force);
    bool isClosed() const;
    bool closedWithForce() const;

    // The session's fields without its authorisation header.
    std::string description() const;

    PLVCloudExtensionSession() = default;

  private:
    void perform(const std::string& method, const PLVURL& url, std::string body,
                 std::shared_ptr<PLVNetworkActivity> activity, SegmentCompletion completion);

    mutable std::mutex mu_;
    std::shared_ptr<PLVCloudExtensionConfiguration> config_;
    std::weak_ptr<PLVCloudExtensionAuthProviderDelegate> authProvider_;
    std::string sessionIdentifier_;
    int qosClass_ = 0;
    bool allowExplicitContent_ = false;
    bool updateUserTasteProfile_ = false;
    std::optional<std::string> authHeader_;
    std::optional<std::string> endpointIdentifier_;
    std::optional<std::string> requesterHomeUserID_;
    PrepareRequestHook prepareRequestHook_;
    PLVURLSessionConfiguration options_;
    bool closed_ = false;
    bool forced_ = false;
    dispatch_queue_t queue_;
};
