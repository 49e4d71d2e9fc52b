// A media service's cloud-extension configuration: where its queues come from. The document is
// a JSON object (at most 256 KiB) of this form:
//
//   {"queueEndpoint": "/v1/queue"}          a path on the configuration server, or an absolute
//                                           URL that PLVURL accepts
//
// Further members are kept in dictionary() and not read. A configuration whose content does
// not say where its queues are reports a parsingError().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"
#include "plavorainterfacekit/PLVHTTP.h"
#include "plavorainterfacekit/PLVNetworkActivity.h"

class PLVCloudExtensionAuthProviderDelegate;

extern const char* const PLVCloudExtensionConfigurationErrorDomain;
inline constexpr size_t kPLVCloudExtensionConfigurationMaxBytes = 256 * 1024;

// The device's language for service requests ("en-US").
std::string PLVCloudExtensionLanguageCode();

class PLVCloudExtensionConfiguration {
  public:
    using Completion =
        std::function<void(std::shared_ptr<PLVCloudExtensionConfiguration>, FKErrorPtr)>;

    // initWithDictionary:fromURL:parentNetworkActivity:languageCode:
    static std::shared_ptr<PLVCloudExtensionConfiguration> initWithDictionary(
        const FKDictionary& dictionary, const PLVURL& fromURL,
        std::shared_ptr<PLVNetworkActivity> parentNetworkActivity,
        std::optional<std::string> languageCode);

    // configurationFromURL:forSession:usingAuth:authProvider:parentNetworkActivity:keyID:
    // publicKey:URLSessionConfiguration:languageCode:completion:
    // GETs the document (headers "Authorization" when auth is given, "X-Plavora-Session",
    // "X-Plavora-Key-ID", "Accept-Language"); on 401 asks the auth provider once and retries.
    // The completion runs once on a global queue with the configuration or an error (transport,
    // status other than 200, a body that is no JSON object).
    static void configurationFromURL(
        const PLVURL& url, const std::string& session, std::optional<std::string> usingAuth,
        std::weak_ptr<PLVCloudExtensionAuthProviderDelegate> authProvider,
        std::shared_ptr<PLVNetworkActivity> parentNetworkActivity, const std::string& keyID,
        const std::string& publicKey,
        std::optional<PLVURLSessionConfiguration> URLSessionConfiguration,
        std::optional<std::string> languageCode, Completion completion);

    // The document's reader: the configuration of a JSON text, or nothing with the reason.
    static std::shared_ptr<PLVCloudExtensionConfiguration> configurationFromText(
        const std::string& text, const PLVURL& fromURL, std::string* error);

    const FKDictionary& dictionary() const { return dictionary_; }
    const PLVURL& sourceURL() const { return sourceURL_; }
    const std::optional<PLVURL>& queueEndpointURL() const { return queueEndpoint_; }
    const std::optional<std::string>& languageCode() const { return languageCode_; }
    const std::shared_ptr<PLVNetworkActivity>& parentNetworkActivity() const { return parent_; }
    FKErrorPtr parsingError() const { return parsingError_; }
    std::string description() const;

  private:
    FKDictionary dictionary_;
    PLVURL sourceURL_;
    std::optional<PLVURL> queueEndpoint_;
    std::optional<std::string> languageCode_;
    std::shared_ptr<PLVNetworkActivity> parent_;
    FKErrorPtr parsingError_;
};
