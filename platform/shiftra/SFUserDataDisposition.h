// How the device's user data came to be after the last install.
//
// Fixture: "/etc/shiftra/disposition.json" below the device root (at most 4 KiB):
//   {"disposition": 1}
// A missing or unreadable fixture, or a value that is not an unsigned integer, gives 0.
#pragma once

#include <cstdint>

// Bit 0: the device was erased and installed afresh.
inline constexpr uint32_t kSFUserDataDispositionEraseInstall = 1u << 0;

uint32_t SFGetUserDataDisposition();
