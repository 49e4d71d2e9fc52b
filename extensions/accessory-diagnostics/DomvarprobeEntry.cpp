// The module's one exported entry: the diagnostics host asks it for the principal object.
#include <memory>
#include <string>

#include "AccessoryDiagnosticsExtension.h"

extern "C" __attribute__((visibility("default"))) void FKExtensionMakePrincipalObject(
    const char* principalClass, std::shared_ptr<void>* out) {
    if (!out || !principalClass) return;
    if (std::string(principalClass) == "AccessoryDiagnosticsExtension") {
        std::shared_ptr<PHExtensionProvider> principal =
            std::make_shared<AccessoryDiagnosticsExtension>();
        *out = principal;
    }
}
