/*
 * Fetches a service's configuration document over HTTP and turns it into an object that knows the
 * endpoint for queue requests. configurationFromURL does the network work on a global queue,
 * configurationFromText parses the body and initWithDictionary resolves the endpoint. An unusable
 * endpoint does not fail the fetch: the object is still delivered with a null error and carries
 * its own parsing error, so a receiver has to check both.
 */
#include "plavorainterfacekit/PLVCloudExtensionConfiguration.h"

#include "plavorainterfacekit/PLVCloudExtensionSession.h"
#include "plavorainterfacekit/PLVJSON.h"
#include "system/Dispatch.h"

// Codes 1 (no endpoint) and 2 (endpoint refused) stay in parsingError_; 3 (status other than 200)
// and 4 (malformed body) go to the completion.
const char* const PLVCloudExtensionConfigurationErrorDomain =
    "PLVCloudExtensionConfigurationErrorDomain";

namespace {
constexpr const char* kQueueEndpointKey = "queueEndpoint";
// How long a configuration request waits for a renewed authorisation.
constexpr int64_t kRenewalWaitNanoseconds = 15'000'000'000;
}  // namespace

std::string PLVCloudExtensionLanguageCode() {
    return "en-US";
}

// Returns an object in every case, with either queueEndpoint_ or parsingError_ set, never both.
std::shared_ptr<PLVCloudExtensionConfiguration> PLVCloudExtensionConfiguration::initWithDictionary(
    const FKDictionary& dictionary, const PLVURL& fromURL,
    std::shared_ptr<PLVNetworkActivity> parentNetworkActivity,
    std::optional<std::string> languageCode) {
    auto c = std::make_shared<PLVCloudExtensionConfiguration>();
    c->dictionary_ = dictionary;
    c->sourceURL_ = fromURL;
    c->parent_ = std::move(parentNetworkActivity);
    c->languageCode_ = std::move(languageCode);
    auto it = dictionary.find(kQueueEndpointKey);
    const std::string* endpoint = it == dictionary.end() ? nullptr : it->second.asString();
    std::string reason;
    if (!endpoint) {
        c->parsingError_ = FKError::make(PLVCloudExtensionConfigurationErrorDomain, 1,
                                         "the configuration names no queueEndpoint");
    } else if (auto url = fromURL.resolve(*endpoint, &reason)) {
        c->queueEndpoint_ = *url;
    } else {
        c->parsingError_ = FKError::make(PLVCloudExtensionConfigurationErrorDomain, 2,
                                         "queueEndpoint refused: " + reason);
    }
    return c;
}

std::shared_ptr<PLVCloudExtensionConfiguration>
PLVCloudExtensionConfiguration::configurationFromText(const std::string& text,
                                                      const PLVURL& fromURL, std::string* error) {
    // Only the byte limit is replaced; the default depth and value limits still apply.
    PLVJSONLimits limits;
    limits.maxBytes = kPLVCloudExtensionConfigurationMaxBytes;
    auto value = PLVJSONValueFromText(text, error, limits);
    if (!value) return nullptr;
    // Well-formed JSON such as "[1]" parses but is refused here.
    const FKDictionary* dict = value->asDictionary();
    if (!dict) {
        if (error) *error = "the configuration is not a JSON object";
        return nullptr;
    }
    return initWithDictionary(*dict, fromURL, nullptr, std::nullopt);
}

void PLVCloudExtensionConfiguration::configurationFromURL(
    const PLVURL& url, const std::string& session, std::optional<std::string> usingAuth,
    std::weak_ptr<PLVCloudExtensionAuthProviderDelegate> authProvider,
    std::shared_ptr<PLVNetworkActivity> parentNetworkActivity, const std::string& keyID,
    const std::string& publicKey, std::optional<PLVURLSessionConfiguration> URLSessionConfiguration,
    std::optional<std::string> languageCode, Completion completion) {
    (void)publicKey;  // documents are not signed here; the key travels for the platform's sake
    // Captures by copy, because the reference parameters may be gone when the block runs. The
    // provider stays weakly held, and the completion runs on this queue's thread.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), [=] {
        PLVURLSessionConfiguration options =
            URLSessionConfiguration.value_or(PLVURLSessionConfiguration{});
        // A caller can lower the body limit but not raise it above the configuration maximum.
        options.maximumResponseBytes =
            std::min(options.maximumResponseBytes, kPLVCloudExtensionConfigurationMaxBytes);
        std::optional<std::string> auth = usingAuth;
        PLVHTTPResponse response;
        FKErrorPtr error;
        // At most two requests: a 401 on the first may lead to one retry with a renewed header, a
        // 401 on the second is final.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Built afresh on each attempt, so the retry carries one Authorization header and not
            // the old one as well.
            PLVHTTPRequest request;
            request.url = url;
            if (auth) request.headers.emplace_back("Authorization", *auth);
            request.headers.emplace_back("X-Plavora-Session", session);
            request.headers.emplace_back("X-Plavora-Key-ID", keyID);
            if (languageCode) request.headers.emplace_back("Accept-Language", *languageCode);
            if (!PLVHTTPPerform(request, options, &response, &error)) {
                completion(nullptr, error);
                return;
            }
            auto provider = authProvider.lock();
            if (response.status != 401 || attempt == 1 || !provider) break;
            // Renewed authorisation, waited for on this (global) thread.
            auto done = dispatch_semaphore_create(0);
            // Shared with the callback, which may still write here after the wait has timed out
            // and this block has moved on.
            auto renewed = std::make_shared<std::optional<std::string>>();
            provider->authRenewalForSessionIdentifier(
                session, parentNetworkActivity,
                [done, renewed](const std::string&, std::optional<std::string> header, FKErrorPtr) {
                    *renewed = std::move(header);
                    // Signalled after the write, so the waiting thread sees the header.
                    dispatch_semaphore_signal(done);
                });
            // The header is read only when the wait succeeded. On time-out or without a header the
            // 401 response stands and is reported below as code 3.
            if (dispatch_semaphore_wait(
                    done, dispatch_time(DISPATCH_TIME_NOW, kRenewalWaitNanoseconds)) != 0 ||
                !*renewed)
                break;
            auth = **renewed;
        }
        // Redirects are not followed, so a 302 ends here too.
        if (response.status != 200) {
            completion(nullptr, FKError::make(PLVCloudExtensionConfigurationErrorDomain, 3,
                                              "configuration request answered status " +
                                                  std::to_string(response.status)));
            return;
        }
        std::string reason;
        auto configuration = configurationFromText(response.body, url, &reason);
        if (!configuration) {
            completion(nullptr, FKError::make(PLVCloudExtensionConfigurationErrorDomain, 4,
                                              "malformed configuration: " + reason));
            return;
        }
        // configurationFromText leaves both fields empty; they are filled before the completion
        // sees the object.
        configuration->parent_ = parentNetworkActivity;
        configuration->languageCode_ = languageCode;
        completion(configuration, nullptr);
    });
}

std::string PLVCloudExtensionConfiguration::description() const {
    return "<PLVCloudExtensionConfiguration: from " + sourceURL_.string() + ", queues " +
           (queueEndpoint_ ? queueEndpoint_->string() : "(none)") + ">";
}
