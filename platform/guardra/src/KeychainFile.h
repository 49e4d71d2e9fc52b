// The keychain file: every item of the device root in one binary property list, read and
// rewritten under an exclusive file lock (and a process-wide mutex), replaced atomically.
#pragma once

#include <functional>
#include <string>

#include "fundra/FKValue.h"
#include "guardra/GvdItem.h"

namespace guardra_internal {

// One stored item: its class, attributes, value data, persistent reference and, for identities,
// the private key.
inline constexpr const char* kStoredKeyKey = "k_Key";

std::string keychainPath();

// Runs body with the stored items under the lock. When body answers true the (possibly changed)
// items are written back. Answers the status of reading or writing, or body's status.
OSStatus withKeychain(bool write,
                      const std::function<OSStatus(FKArray& items, bool& changed)>& body);

}  // namespace guardra_internal
