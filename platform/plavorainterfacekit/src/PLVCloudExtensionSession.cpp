/*
 * Fetches queue segments over HTTP for one session and hands each outcome to a completion, as a
 * checked JSON dictionary or as an error. Both request methods end in perform, which runs on the
 * session's serial queue, so requests of one session go out one after another. Mutable settings
 * sit behind mu_; those sent as headers are read afresh for each attempt, so a header stored by an
 * authorisation renewal also serves later requests. Closing only sets a flag that perform looks at
 * before an attempt, so a transfer already under way runs to its end.
 */
#include "plavorainterfacekit/PLVCloudExtensionSession.h"

#include "plavorainterfacekit/PLVJSON.h"

const char* const PLVCloudExtensionSessionErrorDomain = "PLVCloudExtensionSessionErrorDomain";

namespace {

// Fifteen seconds, given in nanoseconds because dispatch_time counts in them. The value doesn't
// fit in 32 bits, hence the int64_t.
constexpr int64_t kRenewalWaitNanoseconds = 15'000'000'000;

FKErrorPtr sessionError(int64_t code, std::string description, FKErrorPtr underlying = nullptr) {
    return FKError::make(PLVCloudExtensionSessionErrorDomain, code, std::move(description),
                         std::move(underlying));
}

}  // namespace

// Parses the text under the segment's byte limit and then checks its shape. A missing "items" is
// accepted, so {} is a valid segment, while {"items":[{"identifier":7}]} is refused because the
// identifier isn't a string. Other keys pass through unchecked, and the reason is written only if
// the caller gave an error pointer.
std::optional<FKDictionary> PLVQueueSegmentFromText(const std::string& text, std::string* error) {
    PLVJSONLimits limits;
    limits.maxBytes = kPLVQueueSegmentMaxBytes;
    auto value = PLVJSONValueFromText(text, error, limits);
    if (!value) return std::nullopt;
    auto refuse = [&](const char* reason) -> std::optional<FKDictionary> {
        if (error) *error = reason;
        return std::nullopt;
    };
    const FKDictionary* segment = value->asDictionary();
    if (!segment) return refuse("the segment is not a JSON object");
    auto items = segment->find("items");
    if (items != segment->end()) {
        const FKArray* list = items->second.asArray();
        if (!list) return refuse("\"items\" is not an array");
        if (list->size() > kPLVQueueSegmentMaxItems) return refuse("too many items");
        for (const auto& item : *list)
            if (!item.isDictionary() || !item.objectForKey("identifier").isString())
                return refuse("an item without a string \"identifier\"");
    }
    return *segment;
}

// Returns null without a configuration. The serial queue is created here, and perform dispatches
// onto it, so sessions must be made through this function. The auth provider is held weakly, so
// the caller has to keep it alive for renewals to work.
std::shared_ptr<PLVCloudExtensionSession> PLVCloudExtensionSession::initWithConfiguration(
    std::shared_ptr<PLVCloudExtensionConfiguration> configuration,
    std::weak_ptr<PLVCloudExtensionAuthProviderDelegate> authProviderDelegate) {
    if (!configuration) return nullptr;
    auto s = std::make_shared<PLVCloudExtensionSession>();
    s->config_ = std::move(configuration);
    s->authProvider_ = std::move(authProviderDelegate);
    s->queue_ =
        dispatch_queue_create("com.korvane.plavora.cloudextension.session", DISPATCH_QUEUE_SERIAL);
    return s;
}

// Getters return a copy taken under mu_, so no caller holds a reference into guarded state.
// std::mutex isn't recursive: code that already holds mu_ must read the fields directly, as
// perform and description do, or it deadlocks.
#define PLV_PROPERTY(Type, get, set, member)     \
    Type PLVCloudExtensionSession::get() const { \
        std::lock_guard<std::mutex> lock(mu_);   \
        return member;                           \
    }                                            \
    void PLVCloudExtensionSession::set(Type v) { \
        std::lock_guard<std::mutex> lock(mu_);   \
        member = std::move(v);                   \
    }
PLV_PROPERTY(std::shared_ptr<PLVCloudExtensionConfiguration>, config, setConfig, config_)
PLV_PROPERTY(std::string, sessionIdentifier, setSessionIdentifier, sessionIdentifier_)
PLV_PROPERTY(int, qosClass, setQosClass, qosClass_)
PLV_PROPERTY(bool, allowExplicitContent, setAllowExplicitContent, allowExplicitContent_)
PLV_PROPERTY(bool, updateUserTasteProfile, setUpdateUserTasteProfile, updateUserTasteProfile_)
PLV_PROPERTY(std::optional<std::string>, authHeader, setAuthHeader, authHeader_)
PLV_PROPERTY(std::optional<std::string>, endpointIdentifier, setEndpointIdentifier,
             endpointIdentifier_)
PLV_PROPERTY(std::optional<std::string>, requesterHomeUserID, setRequesterHomeUserID,
             requesterHomeUserID_)
#undef PLV_PROPERTY

void PLVCloudExtensionSession::setPrepareRequestHook(PrepareRequestHook hook) {
    std::lock_guard<std::mutex> lock(mu_);
    prepareRequestHook_ = std::move(hook);
}

void PLVCloudExtensionSession::setURLSessionConfiguration(PLVURLSessionConfiguration options) {
    std::lock_guard<std::mutex> lock(mu_);
    options_ = options;
}

// Posts the activity and session identifiers as JSON. The body is built at the time of the call,
// so identifiers changed while the request waits in the queue don't alter it, although the headers
// do pick up such changes.
void PLVCloudExtensionSession::requestQueueForActivity(
    const FKDictionary& userActivity, std::shared_ptr<PLVNetworkActivity> networkActivity,
    SegmentCompletion completion) {
    auto configuration = config();
    if (!configuration || !configuration->queueEndpointURL()) {
        auto self = shared_from_this();
        // The failure goes through the queue as well, so the completion runs there in this case
        // too, and not inside the caller's own call.
        dispatch_async(queue_, [self, completion] {
            completion(self, std::nullopt,
                       sessionError(PLVCloudExtensionSessionErrorNoQueueEndpoint,
                                    "the configuration names no queue endpoint"));
        });
        return;
    }
    FKDictionary body{{"userActivity", FKValue(userActivity)},
                      {"sessionIdentifier", FKValue(sessionIdentifier())}};
    // Identifiers that aren't set are left out of the body instead of being sent as null.
    if (auto e = endpointIdentifier()) body["endpointIdentifier"] = FKValue(*e);
    if (auto r = requesterHomeUserID()) body["requesterHomeUserID"] = FKValue(*r);
    perform("POST", *configuration->queueEndpointURL(), PLVJSONTextFromValue(FKValue(body)),
            std::move(networkActivity), std::move(completion));
}

// Works without a queue endpoint in the configuration, since the caller supplies the URL.
void PLVCloudExtensionSession::getQueueSegmentFromURL(
    const PLVURL& url, std::optional<std::string> referrer,
    std::shared_ptr<PLVNetworkActivity> networkActivity, SegmentCompletion completion) {
    (void)referrer;
    perform("GET", url, {}, std::move(networkActivity), std::move(completion));
}

// Makes up to two attempts and calls the completion once, on the session's queue. Example: a 401,
// a successful renewal and then a 200 deliver the second response's segment; a 401, a renewal and
// another 401 end as a status error, with no further renewal.
void PLVCloudExtensionSession::perform(const std::string& method, const PLVURL& url,
                                       std::string body,
                                       std::shared_ptr<PLVNetworkActivity> activity,
                                       SegmentCompletion completion) {
    auto self = shared_from_this();
    // Capturing self keeps the session and its queue alive until the block has finished, even if
    // the caller drops its last reference.
    dispatch_async(queue_, [self, method, url, body, activity, completion] {
        PLVHTTPResponse response;
        FKErrorPtr error;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Checked inside the loop, so a session closed while it waits for a renewal doesn't
            // send the second attempt.
            if (self->isClosed()) {
                completion(
                    self, std::nullopt,
                    sessionError(PLVCloudExtensionSessionErrorClosed, "the session is closed"));
                return;
            }
            PrepareRequestHook hook;
            {
                // The hook is copied out and called after the lock is released, because it
                // receives the session and may use accessors that take mu_. It runs before the
                // headers are gathered, so what it sets goes into this same attempt.
                std::lock_guard<std::mutex> lock(self->mu_);
                hook = self->prepareRequestHook_;
            }
            if (hook) hook(*self);
            PLVHTTPRequest request;
            request.method = method;
            request.url = url;
            request.body = body;
            PLVURLSessionConfiguration options;
            {
                // One lock covers all the headers and options, so an attempt sees them in a
                // consistent state. It is released before the transfer, which would otherwise
                // block the setters for its whole duration.
                std::lock_guard<std::mutex> lock(self->mu_);
                if (self->authHeader_)
                    request.headers.emplace_back("Authorization", *self->authHeader_);
                request.headers.emplace_back("X-Plavora-Allow-Explicit-Content",
                                             self->allowExplicitContent_ ? "true" : "false");
                request.headers.emplace_back("X-Plavora-Update-Taste-Profile",
                                             self->updateUserTasteProfile_ ? "true" : "false");
                request.headers.emplace_back("X-Plavora-Session", self->sessionIdentifier_);
                if (self->config_ && self->config_->languageCode())
                    request.headers.emplace_back("Accept-Language", *self->config_->languageCode());
                options = self->options_;
            }
            // A caller may lower the response limit but not raise it above what a segment may
            // hold, so an oversized body is stopped during the transfer and not after it.
            options.maximumResponseBytes =
                std::min(options.maximumResponseBytes, kPLVQueueSegmentMaxBytes);
            if (!PLVHTTPPerform(request, options, &response, &error)) {
                completion(self, std::nullopt,
                           sessionError(PLVCloudExtensionSessionErrorTransport,
                                        "the request failed", error));
                return;
            }
            // Anything but a first 401 leaves the loop with its response, and the status check
            // below decides the outcome.
            if (response.status != 401 || attempt == 1) break;
            // With the provider gone there is nobody to ask, so the 401 is reported as an ordinary
            // status error.
            auto provider = self->authProvider_.lock();
            if (!provider) break;
            auto done = dispatch_semaphore_create(0);
            // Shared with the callback because an answer may arrive after the wait has timed out
            // and this block has returned; it then writes to memory the callback still owns.
            auto renewed = std::make_shared<std::pair<std::optional<std::string>, FKErrorPtr>>();
            provider->authRenewalForSessionIdentifier(
                self->sessionIdentifier(), activity,
                [done, renewed](const std::string&, std::optional<std::string> header,
                                FKErrorPtr renewalError) {
                    *renewed = {std::move(header), std::move(renewalError)};
                    dispatch_semaphore_signal(done);
                });
            // This blocks the session's queue, so the provider must answer from another thread or
            // within the call itself. An answer that had to pass through this queue would not
            // arrive before the timeout. A signal sent before the wait starts is counted and not
            // lost.
            if (dispatch_semaphore_wait(
                    done, dispatch_time(DISPATCH_TIME_NOW, kRenewalWaitNanoseconds)) != 0) {
                completion(self, std::nullopt,
                           sessionError(PLVCloudExtensionSessionErrorAuthorizationFailed,
                                        "the authorisation renewal did not answer"));
                return;
            }
            // The header decides success: an error delivered together with a header is ignored.
            if (!renewed->first) {
                completion(self, std::nullopt,
                           sessionError(PLVCloudExtensionSessionErrorAuthorizationFailed,
                                        "the authorisation could not be renewed", renewed->second));
                return;
            }
            self->setAuthHeader(renewed->first);
        }
        // Only 200 counts as success, so other 2xx answers such as 204 are errors too, as is a
        // redirect, which PLVHTTPPerform doesn't follow.
        if (response.status != 200) {
            completion(
                self, std::nullopt,
                sessionError(PLVCloudExtensionSessionErrorStatus,
                             "the service answered status " + std::to_string(response.status)));
            return;
        }
        std::string reason;
        auto segment = PLVQueueSegmentFromText(response.body, &reason);
        if (!segment) {
            completion(self, std::nullopt,
                       sessionError(PLVCloudExtensionSessionErrorMalformedSegment,
                                    "malformed queue segment: " + reason));
            return;
        }
        completion(self, std::move(segment), nullptr);
    });
}

// Force is sticky: closing with true and later with false still reports a forced close. Queued
// requests aren't removed; each finds the flag when its turn comes and completes with the closed
// error.
void PLVCloudExtensionSession::closeWithForce(bool force) {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    forced_ = forced_ || force;
}

bool PLVCloudExtensionSession::isClosed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
}

bool PLVCloudExtensionSession::closedWithForce() const {
    std::lock_guard<std::mutex> lock(mu_);
    return forced_;
}

// Shows only whether an authorisation header is set, not its value, so the credential stays out of
// text made from this description.
std::string PLVCloudExtensionSession::description() const {
    std::lock_guard<std::mutex> lock(mu_);
    return "<PLVCloudExtensionSession: " + sessionIdentifier_ + ", qos " +
           std::to_string(qosClass_) + ", allowExplicitContent " +
           (allowExplicitContent_ ? "YES" : "NO") + ", updateUserTasteProfile " +
           (updateUserTasteProfile_ ? "YES" : "NO") + ", endpoint " +
           endpointIdentifier_.value_or("(null)") + ", requester " +
           requesterHomeUserID_.value_or("(null)") + ", authHeader " +
           (authHeader_ ? "<set>" : "(null)") + ", " +
           (config_ ? config_->description() : std::string("(no configuration)")) + ">";
}
