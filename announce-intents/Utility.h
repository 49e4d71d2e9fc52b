// Helpers the handlers share: response-code maps, announcement records, fixed home filters, the
// asking endpoint, the kept local playback session, the home-user lookup and audio durations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "heralda/HRAnnouncementContext.h"
#include "heralda/HRLocalPlaybackSession.h"
#include "purposa/PUAnnouncementRecord.h"
#include "purposa/PUHomeFilter.h"
#include "purposa/PUIntent.h"

// Send-announcement response code of an announcement-framework error (by its code alone).
int64_t responseCodeForSendError(const FKErrorPtr& error);
// Read-announcement response code: 3 for error code 1027, else 4.
int64_t responseCodeForPlaybackError(const FKErrorPtr& error);

// A home filter with the fixed fields of every filter this extension makes (entity type 1, both
// device types 37) and the given places.
PUHomeFilterPtr HXMakeHomeFilter(const std::optional<std::string>& home,
                                 const std::optional<std::string>& zone,
                                 const std::optional<std::string>& room);

PUAnnouncementRecordPtr announcementRecordFromAnnouncement(
    const HRAnnouncementContextPtr& announcement);

// The intent's metadata endpoint text, and its UUID (none when absent or no UUID string).
std::optional<std::string> HXEndpointText(const PUIntent& intent);
std::optional<FKUUID> HXEndpointOf(const PUIntent& intent);

// The local playback session a handler keeps in `kept` (guarded by `mutex`), or, when it keeps
// none, one made for the endpoint that `endpoint` answers (asked without the lock held), kept
// there with `delegate` as its delegate. Null when no session can be made.
std::shared_ptr<HRLocalPlaybackSession> HXKeptPlaybackSession(
    std::mutex& mutex, std::shared_ptr<HRLocalPlaybackSession>& kept,
    const std::function<std::optional<FKUUID>()>& endpoint,
    const std::shared_ptr<HRLocalPlaybackSessionDelegate>& delegate);

// The home user of a shared user (or, without one, of the recognised speaker); none on any
// failure. Blocks the calling task until the assistant answers.
std::optional<FKUUID> homeUserIdentifierForSharedUser(const std::optional<std::string>& sharedUser,
                                                      const std::optional<FKUUID>& endpoint);

struct HXAudioDuration {
    double seconds = 0;
    FKErrorPtr error;  // the media framework's load error, unchanged
};
// The duration of the audio file at the URL. Blocks the calling task until it is loaded.
HXAudioDuration audioDurationOfURL(const std::string& url);
