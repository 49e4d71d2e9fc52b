// What a program and the launcher (spawnerd) say to each other over the launcher's service:
// event-stream and activity check-ins, launch events, activity runs and states, and the control
// commands of spawnctl. Every message is a dictionary; "command" names a request to the
// launcher, "launch-event" a delivery from it.
#pragma once

namespace relm::launch {

inline constexpr const char* kServiceName = "com.korvane.spawnerd";

inline constexpr const char* kCommand = "command";
inline constexpr const char* kCheckInStream = "check-in-stream";
inline constexpr const char* kCheckInActivity = "check-in-activity";
inline constexpr const char* kActivityState = "activity-state";
inline constexpr const char* kUnregisterActivity = "unregister-activity";
// spawnctl
inline constexpr const char* kPostEvent = "post-event";
inline constexpr const char* kRunActivity = "run-activity";
inline constexpr const char* kList = "list";
inline constexpr const char* kAdvanceClock = "advance-clock";

inline constexpr const char* kLaunchEvent = "launch-event";
inline constexpr const char* kStreamEvent = "stream-event";
inline constexpr const char* kActivityRun = "activity-run";
inline constexpr const char* kActivityShouldDefer = "activity-should-defer";

inline constexpr const char* kStream = "stream";
inline constexpr const char* kEvent = "event";
inline constexpr const char* kActivity = "activity";
inline constexpr const char* kCriteria = "criteria";
inline constexpr const char* kState = "state";
inline constexpr const char* kSeconds = "seconds";
inline constexpr const char* kServices = "services";
inline constexpr const char* kError = "error";
inline constexpr const char* kOk = "ok";

}  // namespace relm::launch
