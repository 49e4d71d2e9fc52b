// The media intents: play media, add media and update media affinity, with the media search they
// carry and the media items they resolve to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "purposa/PUIntent.h"

// What a media request asks for.
struct PUMediaSearch {
    std::optional<std::string> mediaName;
    int64_t mediaType = 0;
    std::optional<std::string> mediaIdentifier;
};

class PUMediaItem {
  public:
    static std::shared_ptr<const PUMediaItem> initWithIdentifier(
        std::optional<std::string> identifier, std::optional<std::string> title, int64_t type,
        std::shared_ptr<const void> artwork, std::optional<std::string> artist);

    std::optional<std::string> identifier;
    std::optional<std::string> title;
    int64_t type = 0;
    std::shared_ptr<const void> artwork;
    std::optional<std::string> artist;
    std::string description() const;
};
using PUMediaItemPtr = std::shared_ptr<const PUMediaItem>;

// The private data of the media intents: the service app the request was proxied to and the
// recognised speaker (the assistant's shared user ID).
struct PUProxiedThirdPartyAppInfo {
    std::optional<std::string> bundleIdentifier;
};

struct PUSpeakerIDInfo {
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

// Members every media intent has.
class PUMediaIntent : public PUIntent {
  public:
    std::optional<PUMediaSearch> mediaSearch;
    std::optional<std::string> _mediaRouteId;

  protected:
    std::string propertiesDescription() const override;
};

class PUPlayMediaIntent : public PUMediaIntent {
  public:
    const char* className() const override { return "PUPlayMediaIntent"; }
    std::vector<PUMediaItemPtr> mediaItems;
    int64_t playbackRepeatMode = 0;  // 0 unknown, 1 none, 2 all, 3 one
    std::optional<bool> playShuffled;
    int64_t playbackQueueLocation = 0;  // 0 unknown, 1 now, 2 next, 3 later
    std::optional<double> playbackSpeed;
    std::vector<std::string> wavloRouteIds;
    std::optional<PUPrivatePlayMediaIntentData> privatePlayMediaIntentData;
};

class PUAddMediaIntent : public PUMediaIntent {
  public:
    const char* className() const override { return "PUAddMediaIntent"; }
    std::optional<std::string> mediaDestination;  // a playlist or the library
    std::optional<PUPrivateAddMediaIntentData> privateAddMediaIntentData;
};

class PUUpdateMediaAffinityIntent : public PUMediaIntent {
  public:
    const char* className() const override { return "PUUpdateMediaAffinityIntent"; }
    int64_t affinityType = 0;  // 0 unknown, 1 like, 2 dislike
    std::optional<PUPrivateUpdateMediaAffinityIntentData> privateUpdateMediaAffinityIntentData;
};
