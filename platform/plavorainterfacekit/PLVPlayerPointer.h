// The record of one playback context: which service and whose account play, for which session,
// on which endpoint, with which cached configuration. Securely codable under "PLVPlayerPointer"
// (fields under their own names; the parent network activity stays in its process). The
// session's authorisation header is a secret: description() never shows it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"
#include "fundra/FKValue.h"

class PLVNetworkActivity;

extern const char* const kPLVPlayerPointerClassName;  // "PLVPlayerPointer"

class PLVPlayerPointer final : public FKObject {
  public:
    using Text = std::optional<std::string>;

    Text appBundleIdentifier;
    Text appServiceID;
    Text userAccountHomeUserID;
    Text requesterHomeUserID;
    Text userActivityPersistentID;
    Text sessionIdentifier;
    bool preroll = false;
    Text endpointIdentifier;
    Text cachedEndpointConfigurationURL;
    std::optional<FKDictionary> cachedEndpointConfigurationDictionary;
    std::shared_ptr<PLVNetworkActivity> parentNetworkActivity;
    Text veskLanguageCode;
    FKValue speakerUpdateListeningHistory;  // a boolean number, or nothing
    Text sessionAuthHeader;                 // secret

    std::string className() const override { return kPLVPlayerPointerClassName; }
    // Every field but the authorisation header (shown as present or absent only).
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PLVPlayerPointer> initWithCoder(FKDecoder& decoder);
    static void registerCodingClass();

    // From a dictionary of the fields (the intent data's JSON form): strings must be strings,
    // "preroll" and "speakerUpdateListeningHistory" booleans, the cached configuration a
    // dictionary; a member of the wrong kind refuses the record (with the reason).
    static std::shared_ptr<PLVPlayerPointer> pointerFromDictionary(const FKDictionary& fields,
                                                                   std::string* error);
};

using PLVPlayerPointerPtr = std::shared_ptr<const PLVPlayerPointer>;
