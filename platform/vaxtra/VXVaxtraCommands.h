// Remote-command numbers, their option keys and their texts.
#pragma once

#include <cstdint>
#include <string>

enum VXVaxtraCommand : uint32_t {
    kVXVaxtraCommandPlay = 0,
    kVXVaxtraCommandPause = 1,
    kVXVaxtraCommandTogglePlayPause = 2,
    kVXVaxtraCommandStop = 3,
    kVXVaxtraCommandNextTrack = 4,
    kVXVaxtraCommandPreviousTrack = 5,
    kVXVaxtraCommandAdvanceShuffleMode = 6,
    kVXVaxtraCommandAdvanceRepeatMode = 7,
    kVXVaxtraCommandBeginFastForward = 8,
    kVXVaxtraCommandEndFastForward = 9,
    kVXVaxtraCommandBeginRewind = 10,
    kVXVaxtraCommandEndRewind = 11,
    kVXVaxtraCommandRewind15Seconds = 12,
    kVXVaxtraCommandFastForward15Seconds = 13,
    kVXVaxtraCommandRewind30Seconds = 14,
    kVXVaxtraCommandFastForward30Seconds = 15,
    kVXVaxtraCommandToggleRecord = 16,
    kVXVaxtraCommandSkipForward = 17,
    kVXVaxtraCommandSkipBackward = 18,
    kVXVaxtraCommandChangePlaybackRate = 19,
    kVXVaxtraCommandRateTrack = 20,
    kVXVaxtraCommandLikeTrack = 21,
    kVXVaxtraCommandDislikeTrack = 22,
    kVXVaxtraCommandBookmarkTrack = 23,
    kVXVaxtraCommandSeekToPlaybackPosition = 24,
    kVXVaxtraCommandChangeRepeatMode = 25,
    kVXVaxtraCommandChangeShuffleMode = 26,
    kVXVaxtraCommandSetPlaybackQueue = 122,
};

// Option keys of the commands' option dictionaries.
extern const char* const kVXVaxtraOptionPlaybackRate;         // float (double), command 19
extern const char* const kVXVaxtraOptionIsNegative;           // boolean, commands 21 to 23
extern const char* const kVXVaxtraOptionRepeatMode;           // integer, command 25
extern const char* const kVXVaxtraOptionShuffleMode;          // integer, command 26
extern const char* const kVXVaxtraOptionPlaybackPosition;     // double seconds, command 24
extern const char* const kVXVaxtraOptionSkipInterval;         // double seconds, commands 17, 18
extern const char* const kVXVaxtraOptionCustomPlaybackQueue;  // data, command 122

// The text of a command number ("Play", "SetPlaybackQueue", ...; "Unknown(<n>)" otherwise).
std::string VXVaxtraCopyCommandDescription(uint32_t command);
