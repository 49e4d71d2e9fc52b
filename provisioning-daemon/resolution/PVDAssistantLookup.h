// One assistant lookup with a bounded wait: the answer given within the wait, or nothing. An
// answer that comes later is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "provisa/PVAssistantPreferences.h"

struct PVDAssistantAnswer {
    std::optional<std::string> value;
    FKErrorPtr error;
    bool answered = false;
};

enum class PVDAssistantQuestion { HomeUserForSpeaker, SharedUserForHomeUser };

inline constexpr uint64_t kPVDAssistantLookupWaitNanoseconds = 1000000000ull;

PVDAssistantAnswer PVDAskAssistant(PVDAssistantQuestion question, const std::string& id,
                                   uint64_t waitNanoseconds = kPVDAssistantLookupWaitNanoseconds);
