// A media service of another provider, as the set-up framework describes it. The authorisation
// tokens that the auth provider fills are never part of the description.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"
#include "fundra/FKUUID.h"

class MediaService final : public FKObject {
  public:
    explicit MediaService(FKUUID serviceID) : serviceID_(serviceID) {}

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
    // The public key of the service's configuration documents.
    const std::string& configPublicKey() const { return configPublicKey_; }
    void setConfigPublicKey(std::string v) { configPublicKey_ = std::move(v); }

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
    std::string configPublicKey_;
    bool updateListeningHistoryEnabled_ = false;
    bool isServiceRemovable_ = true;
    bool authFatalError_ = false;
    std::string accessToken_, refreshToken_, tokenType_;
};
