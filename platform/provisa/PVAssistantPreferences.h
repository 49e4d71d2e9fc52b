// The voice assistant's preferences as the set-up framework sees them: whether the assistant
// recognises several users, and the mapping between a recognised speaker (shared user ID) and a
// home user. Lookups answer on another queue, later, or never, as the fixture says.
//
// Fixture: "/etc/provisa/assistant.json" below the device root (at most 64 KiB, read at each
// call):
//   {"multiUser": true,
//    "speakers":  {"<shared user ID>": {"homeUserID": "<UUID>", "delay": 0.2}},
//    "homeUsers": {"<home user ID>":   {"sharedUserID": "S1", "error": 3, "silent": true}}}
// "delay" is in seconds of the system clock; "error" answers PVErrorDomain with that code (and
// the ID, when one is given too); "silent" never answers. An unknown ID answers nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"

class PVAssistantPreferences {
  public:
    static std::shared_ptr<PVAssistantPreferences> sharedPreferences();
    static bool isMultiUserEnabledForVesk();

    using Completion = std::function<void(std::optional<std::string>, FKErrorPtr)>;
    // getHomeUserIDForSpeaker:completion:
    void getHomeUserIDForSpeaker(const std::string& sharedUserID, Completion completion);
    // getSharedUserIDForHomeUser:completion:
    void getSharedUserIDForHomeUser(const std::string& homeUserID, Completion completion);
};
