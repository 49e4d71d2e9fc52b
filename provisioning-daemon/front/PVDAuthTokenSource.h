// What the accounts requests ask of the set-up framework's auth token provider: fetching a
// service's authorisation tokens and checking its configuration resource. shared() asks the
// provider (PVAuthTokenProvider); tests put their own source in its place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "provisa/MediaService.h"

class PVDAuthTokenSource {
  public:
    virtual ~PVDAuthTokenSource() = default;
    static std::shared_ptr<PVDAuthTokenSource> shared();
    // Replaces the process's source; nullptr restores the built-in one.
    static void setShared(std::shared_ptr<PVDAuthTokenSource> source);

    // fetchAuthTokensForMediaService:networkActivity:completion: — answers the service as the
    // provider left it (tokens filled on success).
    virtual void fetchAuthTokensForMediaService(
        std::shared_ptr<const MediaService> service, std::optional<std::string> networkActivity,
        std::function<void(std::shared_ptr<const MediaService>, FKErrorPtr)> completion) = 0;
    // validateConfigurationResourceForMediaService:networkActivity:completion:
    virtual void validateConfigurationResourceForMediaService(
        std::shared_ptr<const MediaService> service, std::optional<std::string> networkActivity,
        std::function<void(FKErrorPtr)> completion) = 0;
};
