// The content of an announcement to send: its audio, transcription, endpoint and sender.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fundra/FKUUID.h"

// Only the audio file's URL has no setter; the other three values start out unset and can be
// filled in later. The class has no lock, so threads that share one object must not read it while
// another sets a value.
class HRAnnouncementContent {
  public:
    // As a static member it can reach the private URL field, which callers cannot change
    // afterwards.
    static std::shared_ptr<HRAnnouncementContent> contentWithAudioFileURL(std::string url);

    const std::string& audioFileURL() const { return audioFileURL_; }
    const std::optional<std::string>& transcription() const { return transcription_; }
    // Passing an empty optional clears the value again.
    void setTranscription(std::optional<std::string> t) { transcription_ = std::move(t); }
    const std::optional<FKUUID>& endpointIdentifier() const { return endpointIdentifier_; }
    void setEndpointIdentifier(std::optional<FKUUID> e) { endpointIdentifier_ = e; }
    const std::optional<FKUUID>& domvarUserIdentifier() const { return domvarUserIdentifier_; }
    void setDomvarUserIdentifier(std::optional<FKUUID> u) { domvarUserIdentifier_ = u; }

  private:
    std::string audioFileURL_;
    std::optional<std::string> transcription_;
    std::optional<FKUUID> endpointIdentifier_;
    std::optional<FKUUID> domvarUserIdentifier_;
};

using HRAnnouncementContentPtr = std::shared_ptr<HRAnnouncementContent>;
