// The framework's view of the application registry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corvora/RGApplicationRecord.h"

class PXEnlistra {
  public:
    // The installed (not placeholder) app of the identifier for the user, or null; with plugins,
    // its plug-ins are stored there too (an identifier that names a plug-in answers no app and
    // that plug-in).
    static std::shared_ptr<RGApplicationRecord> bundleProxyForIdentifier(
        const std::string& identifier, uint32_t uid,
        std::vector<std::shared_ptr<RGApplicationRecord>>* plugins);
};
