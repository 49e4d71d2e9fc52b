// The four announcement intents: send, read and stop announcements, play the announcement sound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "purposa/PUHomeFilter.h"
#include "purposa/PUIntent.h"

// A recorded announcement.
class PUAnnouncement {
  public:
    std::optional<std::string> identifier;     // for a reply: the announcement that is answered
    std::optional<std::string> speechDataURL;  // URL of the recorded audio file
    std::optional<std::string> speechDataTranscription;

    std::string description() const;
};
using PUAnnouncementPtr = std::shared_ptr<const PUAnnouncement>;

class PUSendAnnouncementIntent : public PUIntent {
  public:
    const char* className() const override { return "PUSendAnnouncementIntent"; }

    PUAnnouncementPtr announcement;
    // Unset and empty are different states: no recipients given, as against a list with nothing in
    // it.
    std::optional<PUHomeFilterList> recipients;
    // Three states: unset, a reply, or explicitly not a reply. Test for a value before reading it.
    std::optional<bool> isReply;
    std::optional<std::string> sharedUserID;

  protected:
    // Adds this class's own fields to the text that description() gives; a new field has to be
    // added there to be printed.
    std::string propertiesDescription() const override;
};

class PUReadAnnouncementIntent : public PUIntent {
  public:
    const char* className() const override { return "PUReadAnnouncementIntent"; }

    std::optional<std::string> startAnnouncementIdentifier;

  protected:
    std::string propertiesDescription() const override;
};

// Has no properties of its own, so it keeps the base class's propertiesDescription(), which
// returns an empty string.
class PUStopAnnouncementIntent : public PUIntent {
  public:
    const char* className() const override { return "PUStopAnnouncementIntent"; }
};

class PUPlayAnnouncementSoundIntent : public PUIntent {
  public:
    const char* className() const override { return "PUPlayAnnouncementSoundIntent"; }

    // Not optional, unlike the fields of the other intents: a value never set cannot be told from
    // an explicit 0.
    int64_t soundType = 0;
    uint32_t audioSessionID = 0;

  protected:
    std::string propertiesDescription() const override;
};
