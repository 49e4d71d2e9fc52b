// The auth provider of the set-up framework: fetches a media service's authorisation tokens and
// checks its configuration resource. On this machine both answer from the device root's
// fixture "/etc/provisa/auth-tokens.json" (at most 64 KiB):
//
//   {"services": {"<service UUID>": {"accessToken": "...", "refreshToken": "...",
//                                    "tokenType": "Bearer", "delay": 0.5,
//                                    "error": {"domain": "PVErrorDomain", "code": 5},
//                                    "validateError": {"domain": "...", "code": 3}}}}
//
// A service missing from the fixture answers PVErrorDomain 2. Answers come on a global queue,
// `delay` seconds of the system clock later (at most an hour). Faults and the journal of calls
// are in PVAuthTokenProviderTesting.h. Tokens are never logged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "provisa/MediaService.h"

class PVAuthTokenProvider {
  public:
    static std::shared_ptr<PVAuthTokenProvider> sharedProvider();

    using TokensCompletion = std::function<void(std::shared_ptr<MediaService>, FKErrorPtr)>;
    using ValidationCompletion = std::function<void(bool valid, FKErrorPtr)>;

    // fetchAuthTokensForMediaService:networkActivity:completion: — a copy of the service that
    // carries the tokens and a credential built from them, or nothing and the error.
    void fetchAuthTokensForMediaService(const std::shared_ptr<const MediaService>& service,
                                        const std::optional<std::string>& networkActivity,
                                        TokensCompletion completion);
    // validateConfigurationResourceForMediaService:networkActivity:completion:
    void validateConfigurationResourceForMediaService(
        const std::shared_ptr<const MediaService>& service,
        const std::optional<std::string>& networkActivity, ValidationCompletion completion);
};
