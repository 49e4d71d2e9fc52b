// Builds a safe harbor (a data container that keeps an app's data while the app is not
// installed) from staged content: "Container" (the data) and "Info/Info.plist" (its
// information).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKURL.h"

class ZTSafeHarborManager {
  public:
    static std::shared_ptr<ZTSafeHarborManager> defaultManager();

    bool fromZTH_createSafeHarborWithIdentifier(const std::string& identifier,
                                                const std::string& persona, uint64_t containerType,
                                                const FKURLPtr& source,
                                                bool containsOneOrMoreSymlinks, FKErrorPtr* error);
};
