// The ambient-sound framework's client side: the sound client, the assistant and analytics
// services, and the playback context. Sounds are not played: a fixture below the device root
// answers and a journal records every call (AmbioraTesting.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"

inline constexpr const char* AmbioraErrorDomain = "AmbioraErrorDomain";

// What a playback request or an affinity update is about.
class AZPlaybackContext {
  public:
    std::vector<std::string> wavloRouteIdentifiers;
    std::optional<std::string> intentIdentifier;
    std::optional<std::string> sharedUserIdentifier;
    std::optional<std::string> endpointIdentifier;
    std::optional<std::string> mediaRouteIdentifier;
    std::optional<std::string> veskLanguageCode;
    std::optional<std::string> playMediaItemIdentifier;
    bool likeAffinity = false;
    std::string description() const;
};

class AmbioraInterface {
  public:
    // The completion gets whether the sound is on the device, its title and its identifier. It
    // is called on the calling thread before the query returns, unless the fixture says
    // otherwise ("queryCompletion": "late", "twice" or "never").
    using AssetStatusCompletion = std::function<void(bool found, std::optional<std::string> title,
                                                     std::optional<std::string> identifier)>;
    void queryDeviceAssetStatus(const std::optional<std::string>& name,
                                const std::optional<std::string>& veskLanguageCode,
                                AssetStatusCompletion completion);
    // The completion gets the fixture's "playbackError" or none, on a global queue.
    void sendPlaybackQueueWithPlaybackContext(const AZPlaybackContext& context,
                                              std::function<void(FKErrorPtr)> completion);
    void updateMediaAffinity(const std::optional<std::string>& identifier,
                             const AZPlaybackContext& context);
};

class AZAssistantService {
  public:
    // The fixture's "languages" entry of the endpoint, else its "defaultLanguage" ("en-US").
    static std::optional<std::string> veskLanguageCodeForEndpoint(
        const std::optional<FKUUID>& endpoint);
};

class AZAnalyticsManager {
  public:
    static std::shared_ptr<AZAnalyticsManager> analyticsManager();
    void sendPlayIntent(bool fromEndpoint);
};
