// Testing face of the handler-class table: put a class into a slot for the length of a test.
#pragma once

#include <utility>

#include "DelegateClassTable.h"

// Puts cls (may be null) into the slot of classID (1..14) and answers the class it replaces.
inline const PlexauxDelegateClass* DelegateClassTableTestingSetClass(
    uint32_t classID, const PlexauxDelegateClass* cls) {
    if (classID == 0 || classID > kPlexauxDelegateClassCount) return nullptr;
    return std::exchange(DelegateClassTable()[classID - 1], cls);
}
