// Media intents: play, add and rate media. Each carries private data that names the service app
// the request was proxied to and the recognised speaker, and the media route the request plays
// on (`_mediaRouteId`).
#pragma once

#include <optional>
#include <string>

#include "purposa/PUIntent.h"

struct PUProxiedThirdPartyAppInfo {
    std::optional<std::string> bundleIdentifier;
};

struct PUSpeakerIDInfo {
    // The assistant's shared user ID of the recognised speaker.
    std::optional<std::string> sharedUserID;
};

struct PUPrivateMediaIntentData {
    std::optional<PUProxiedThirdPartyAppInfo> proxiedThirdPartyAppInfo;
    std::optional<PUSpeakerIDInfo> speakerIDInfo;
};

struct PUPrivatePlayMediaIntentData {
    std::optional<PUPrivateMediaIntentData> privateMediaIntentData;
    // An app that may stand in for the named one (a radio provider, say).
    std::optional<std::string> alternativeProviderBundleIdentifier;
};

struct PUPrivateAddMediaIntentData {
    std::optional<PUPrivateMediaIntentData> privateMediaIntentData;
};

struct PUPrivateUpdateMediaAffinityIntentData {
    std::optional<PUPrivateMediaIntentData> privateMediaIntentData;
};

// Properties common to the media intents.
class PUMediaIntent : public PUIntent {
  public:
    std::optional<std::string> _mediaRouteId;
};

class PUPlayMediaIntent : public PUMediaIntent {
  public:
    const char* className() const override { return "PUPlayMediaIntent"; }
    std::optional<PUPrivatePlayMediaIntentData> privatePlayMediaIntentData;
};

class PUAddMediaIntent : public PUMediaIntent {
  public:
    const char* className() const override { return "PUAddMediaIntent"; }
    std::optional<PUPrivateAddMediaIntentData> privateAddMediaIntentData;
};

class PUUpdateMediaAffinityIntent : public PUMediaIntent {
  public:
    const char* className() const override { return "PUUpdateMediaAffinityIntent"; }
    std::optional<PUPrivateUpdateMediaAffinityIntentData> privateUpdateMediaAffinityIntentData;
};
