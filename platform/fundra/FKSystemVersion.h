// The system-version dictionary: the device root's
// "/System/Library/CoreServices/SystemVersion.plist".
#pragma once

#include "fundra/FKValue.h"

extern const char* const FKSystemVersionProductBuildVersionKey;  // "ProductBuildVersion"
extern const char* const FKSystemVersionProductVersionKey;       // "ProductVersion"

// The dictionary, or nothing when the file is missing or holds no dictionary.
FKValue _BFCopySystemVersionDictionary();
