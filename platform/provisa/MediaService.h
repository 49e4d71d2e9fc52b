// A media service of another provider, as the set-up framework describes it: its identity, the
// home user's account facts, the presentation fields filled from the public catalogue and the
// authorisation objects. Tokens and auth objects are never part of the description.
//
// Secure coding: the auth configuration and credential travel inside the archive as archive
// data of their own (fields "authConfigurationData", "authCredentialData"), so a reader's list
// of allowed classes need not name them; data that does not decode leaves the property empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"
#include "fundra/FKUUID.h"
#include "provisa/PLVAuthentication.h"

class MediaService final : public FKObject {
  public:
    explicit MediaService(FKUUID serviceID) : serviceID_(serviceID) {}
    // initWithMediaServiceIdentifier: — nothing unless the text is a UUID.
    static std::shared_ptr<MediaService> initWithMediaServiceIdentifier(std::string_view uuidText);
    // A copy of every property (auth objects are immutable and shared).
    std::shared_ptr<MediaService> copy() const { return std::make_shared<MediaService>(*this); }

    const FKUUID& serviceID() const { return serviceID_; }
    const std::string& serviceName() const { return serviceName_; }
    void setServiceName(std::string v) { serviceName_ = std::move(v); }
    // A service set up by the system itself may not be removed by a user request.
    bool isServiceRemovable() const { return isServiceRemovable_; }
    void setIsServiceRemovable(bool v) { isServiceRemovable_ = v; }
    bool updateListeningHistoryEnabled() const { return updateListeningHistoryEnabled_; }
    void setUpdateListeningHistoryEnabled(bool v) { updateListeningHistoryEnabled_ = v; }
    // The service's authorisation failed for good: its account cannot serve requests.
    bool authFatalError() const { return authFatalError_; }
    void setAuthFatalError(bool v) { authFatalError_ = v; }

    // Tokens filled by the auth provider (secrets: never described or logged).
    const std::string& accessToken() const { return accessToken_; }
    void setAccessToken(std::string v) { accessToken_ = std::move(v); }
    const std::string& refreshToken() const { return refreshToken_; }
    void setRefreshToken(std::string v) { refreshToken_ = std::move(v); }
    const std::string& tokenType() const { return tokenType_; }
    void setTokenType(std::string v) { tokenType_ = std::move(v); }

    // The service's app, as the playback daemon reads it.
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    void setBundleIdentifier(std::string v) { bundleIdentifier_ = std::move(v); }
    // Account facts of the home user.
    const std::string& accountName() const { return accountName_; }
    void setAccountName(std::string v) { accountName_ = std::move(v); }
    // Absolute URL text of the service's configuration resource.
    const std::string& configURL() const { return configURL_; }
    void setConfigURL(std::string v) { configURL_ = std::move(v); }

    // Presentation fields from the public catalogue.
    const std::string& serviceType() const { return serviceType_; }
    void setServiceType(std::string v) { serviceType_ = std::move(v); }
    const std::vector<std::string>& alternateBundleIdentifiers() const { return alternates_; }
    void setAlternateBundleIdentifiers(std::vector<std::string> v) { alternates_ = std::move(v); }
    const std::string& configPublicKey() const { return configPublicKey_; }
    void setConfigPublicKey(std::string v) { configPublicKey_ = std::move(v); }
    const std::string& remoteIconURL() const { return remoteIconURL_; }
    void setRemoteIconURL(std::string v) { remoteIconURL_ = std::move(v); }
    const std::string& iconImageURL() const { return iconImageURL_; }
    void setIconImageURL(std::string v) { iconImageURL_ = std::move(v); }

    // Authorisation objects (secrets: never described or logged).
    const PLVAuthenticationConfigurationPtr& authConfiguration() const {
        return authConfiguration_;
    }
    void setAuthConfiguration(PLVAuthenticationConfigurationPtr v) {
        authConfiguration_ = std::move(v);
    }
    const PLVAuthenticationCredentialPtr& authCredential() const { return authCredential_; }
    void setAuthCredential(PLVAuthenticationCredentialPtr v) { authCredential_ = std::move(v); }

    std::string className() const override;
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    // An archive holding only the service ID decodes with the other fields at their defaults.
    static std::shared_ptr<MediaService> initWithCoder(FKDecoder& decoder);

  private:
    FKUUID serviceID_;
    std::string serviceName_;
    std::string bundleIdentifier_;
    bool updateListeningHistoryEnabled_ = false;
    bool isServiceRemovable_ = true;
    bool authFatalError_ = false;
    std::string accessToken_, refreshToken_, tokenType_;
    std::string accountName_, configURL_, serviceType_;
    std::vector<std::string> alternates_;
    std::string configPublicKey_, remoteIconURL_, iconImageURL_;
    PLVAuthenticationConfigurationPtr authConfiguration_;
    PLVAuthenticationCredentialPtr authCredential_;
};
