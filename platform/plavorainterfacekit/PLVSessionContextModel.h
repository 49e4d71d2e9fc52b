// What the voice layer needs to know to build a playback request for a service: the settings
// that apply and the configuration-server overrides. Securely codable under
// "PLVSessionContextModel". The authorisation-header override is a secret: description() shows
// only whether one is set.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"

extern const char* const kPLVSessionContextModelClassName;  // "PLVSessionContextModel"

class PLVSessionContextModel final : public FKObject {
  public:
    static constexpr const char* kClassName = "PLVSessionContextModel";

    std::optional<std::string> serviceID;
    std::optional<std::string> homeUserID;
    bool domvarAllowExplicitContentSetting = false;
    bool domvarUpdateListeningHistorySetting = false;
    bool serviceUpdateListeningHistory = false;
    std::optional<std::string> serverOverrideURL;
    std::optional<std::string> serverEnvironmentOverride;
    std::optional<std::string> sessionAuthHeaderOverride;  // secret

    std::string className() const override { return kPLVSessionContextModelClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PLVSessionContextModel> initWithCoder(FKDecoder& decoder);
    static void registerCodingClass();
};
