/*
 * Gives the option-key strings and turns a command number into a text. Each key's value equals its
 * constant's name, and each known text is the enumerator without its kVXVaxtraCommand prefix. No
 * state is kept, so the lookup can run on several threads at once.
 */
#include "vaxtra/VXVaxtraCommands.h"

// These strings are the keys inside the options dictionary that travels with a command, so sender
// and handler must agree on them: change one side alone and the handler finds no value for the
// option.
const char* const kVXVaxtraOptionPlaybackRate = "kVXVaxtraOptionPlaybackRate";
const char* const kVXVaxtraOptionIsNegative = "kVXVaxtraOptionIsNegative";
const char* const kVXVaxtraOptionRepeatMode = "kVXVaxtraOptionRepeatMode";
const char* const kVXVaxtraOptionShuffleMode = "kVXVaxtraOptionShuffleMode";
const char* const kVXVaxtraOptionPlaybackPosition = "kVXVaxtraOptionPlaybackPosition";
const char* const kVXVaxtraOptionSkipInterval = "kVXVaxtraOptionSkipInterval";
const char* const kVXVaxtraOptionCustomPlaybackQueue = "kVXVaxtraOptionCustomPlaybackQueue";

std::string VXVaxtraCopyCommandDescription(uint32_t command) {
    // The switch is on a plain uint32_t, not on the enum, so compilers do not warn of an
    // enumerator without a case; a command added to the header needs its case here too, or it
    // falls to the default.
    switch (command) {
        case kVXVaxtraCommandPlay:
            return "Play";
        case kVXVaxtraCommandPause:
            return "Pause";
        case kVXVaxtraCommandTogglePlayPause:
            return "TogglePlayPause";
        case kVXVaxtraCommandStop:
            return "Stop";
        case kVXVaxtraCommandNextTrack:
            return "NextTrack";
        case kVXVaxtraCommandPreviousTrack:
            return "PreviousTrack";
        case kVXVaxtraCommandAdvanceShuffleMode:
            return "AdvanceShuffleMode";
        case kVXVaxtraCommandAdvanceRepeatMode:
            return "AdvanceRepeatMode";
        case kVXVaxtraCommandBeginFastForward:
            return "BeginFastForward";
        case kVXVaxtraCommandEndFastForward:
            return "EndFastForward";
        case kVXVaxtraCommandBeginRewind:
            return "BeginRewind";
        case kVXVaxtraCommandEndRewind:
            return "EndRewind";
        case kVXVaxtraCommandRewind15Seconds:
            return "Rewind15Seconds";
        case kVXVaxtraCommandFastForward15Seconds:
            return "FastForward15Seconds";
        case kVXVaxtraCommandRewind30Seconds:
            return "Rewind30Seconds";
        case kVXVaxtraCommandFastForward30Seconds:
            return "FastForward30Seconds";
        case kVXVaxtraCommandToggleRecord:
            return "ToggleRecord";
        case kVXVaxtraCommandSkipForward:
            return "SkipForward";
        case kVXVaxtraCommandSkipBackward:
            return "SkipBackward";
        case kVXVaxtraCommandChangePlaybackRate:
            return "ChangePlaybackRate";
        case kVXVaxtraCommandRateTrack:
            return "RateTrack";
        case kVXVaxtraCommandLikeTrack:
            return "LikeTrack";
        case kVXVaxtraCommandDislikeTrack:
            return "DislikeTrack";
        case kVXVaxtraCommandBookmarkTrack:
            return "BookmarkTrack";
        case kVXVaxtraCommandSeekToPlaybackPosition:
            return "SeekToPlaybackPosition";
        case kVXVaxtraCommandChangeRepeatMode:
            return "ChangeRepeatMode";
        case kVXVaxtraCommandChangeShuffleMode:
            return "ChangeShuffleMode";
        case kVXVaxtraCommandSetPlaybackQueue:
            return "SetPlaybackQueue";
        // Keeps the number readable where there is no name, as in the gap between 26 and 122: 27
        // gives "Unknown(27)". The result is therefore never empty.
        default:
            return "Unknown(" + std::to_string(command) + ")";
    }
}
