// The authorisation objects of a media service: how its sign-in works (configuration) and what
// the sign-in gave (credential). Both are securely archivable; the cloud records carry them as
// archive data.
//
// Besides archives, each class reads one documented data form of its own, a JSON object of at
// most PVMaxAuthDataBytes (16 KiB), strings at most 4096 bytes, at most 32 scopes; unknown
// members are ignored, a member of the wrong type or an over-long value makes the whole data
// unreadable (nothing is returned):
//
//   configuration: {"clientIdentifier": "...", "authorizationURL": "https://...",
//                   "tokenURL": "https://...", "redirectURL": "...", "scopes": ["..."]}
//   credential:    {"accessToken": "...", "refreshToken": "...", "tokenType": "Bearer",
//                   "expirationDate": <seconds since 1970>}
//
// A credential's description never holds its tokens.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKDate.h"
#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"

class PLVAuthenticationConfiguration final : public FKObject {
  public:
    static constexpr const char* kClassName = "PLVAuthenticationConfiguration";

    // authConfigurationFromPVAuthData: — the documented JSON form; nothing for anything else.
    static std::shared_ptr<PLVAuthenticationConfiguration> authConfigurationFromPVAuthData(
        const FKData& data);
    // A secure archive of one configuration; nothing when it is not one.
    static std::shared_ptr<PLVAuthenticationConfiguration> unarchivedFromData(const FKData& data);
    std::optional<FKData> archivedData() const;

    std::string clientIdentifier;
    std::string authorizationURL;
    std::string tokenURL;
    std::string redirectURL;
    std::vector<std::string> scopes;

    std::string className() const override { return kClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PLVAuthenticationConfiguration> initWithCoder(FKDecoder& decoder);
};
using PLVAuthenticationConfigurationPtr = std::shared_ptr<const PLVAuthenticationConfiguration>;

class PLVAuthenticationCredential final : public FKObject {
  public:
    static constexpr const char* kClassName = "PLVAuthenticationCredential";

    // authCredentialFromPVAuthData: — the documented JSON form; nothing for anything else.
    static std::shared_ptr<PLVAuthenticationCredential> authCredentialFromPVAuthData(
        const FKData& data);
    static std::shared_ptr<PLVAuthenticationCredential> unarchivedFromData(const FKData& data);
    std::optional<FKData> archivedData() const;

    // Secrets: never described or logged.
    std::string accessToken;
    std::string refreshToken;
    std::string tokenType;
    std::optional<FKDate> expirationDate;

    std::string className() const override { return kClassName; }
    // "<PLVAuthenticationCredential: tokenType=..., hasAccessToken=YES, hasRefreshToken=NO>"
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PLVAuthenticationCredential> initWithCoder(FKDecoder& decoder);
};
using PLVAuthenticationCredentialPtr = std::shared_ptr<const PLVAuthenticationCredential>;

// Registers both classes for keyed archiving (idempotent).
void PLVRegisterAuthenticationClasses();
