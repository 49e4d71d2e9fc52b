// Commands of a local playback session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Bits of playback options; the services pass them on as they are.
using HRPlaybackOptions = uint64_t;

// Describes one command to HRLocalPlaybackSession::sendPlaybackCommand, fixed once constructed
// since it has no setters. The kind decides which fixture entry answers and what is journalled:
// options and identifiers are recorded for Play and ignored for Stop. Commands are shared as
// pointers to const, so one may be sent repeatedly.
class HRPlaybackCommand {
  public:
    enum Kind { Play, Stop };

    static std::shared_ptr<const HRPlaybackCommand> stopCommand();
    static std::shared_ptr<const HRPlaybackCommand> playCommandWithOptions(
        HRPlaybackOptions options, std::vector<std::string> announcementIdentifiers);

    HRPlaybackCommand(Kind kind, HRPlaybackOptions options, std::vector<std::string> identifiers)
        : kind_(kind), options_(options), identifiers_(std::move(identifiers)) {}

    Kind kind() const { return kind_; }
    HRPlaybackOptions options() const { return options_; }
    const std::vector<std::string>& announcementIdentifiers() const { return identifiers_; }

  private:
    Kind kind_;
    HRPlaybackOptions options_;
    std::vector<std::string> identifiers_;
};

using HRPlaybackCommandPtr = std::shared_ptr<const HRPlaybackCommand>;
