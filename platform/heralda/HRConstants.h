// Names the announcement framework exports: its error domain, default keys and info keys.
#pragma once

// Domain of the framework's errors; codes 1009 ... 1049 are its failure codes.
extern const char* const HRErrorDomain;  // "HRErrorDomain"
// Default key: true when a play command is answered before playback ends.
extern const char* const HRDefaultPlaybackStatusReturnsImmediately;
// Key of the announcement identifier in the last played announcement's info.
extern const char* const HRAnnouncementInfoAnnouncementIDKey;
// The preference suite of the framework's defaults.
extern const char* const HRDefaultsSuiteName;  // "com.korvane.Heralda"
