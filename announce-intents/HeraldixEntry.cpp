// The module's one exported entry: the host asks it for the principal object.
#include <memory>
#include <string>

#include "IntentHandler.h"

extern "C" __attribute__((visibility("default"))) void FKExtensionMakePrincipalObject(
    const char* principalClass, std::shared_ptr<void>* out) {
    if (!out || !principalClass) return;
    if (std::string(principalClass) == "IntentHandler") {
        std::shared_ptr<PUExtension> principal = std::make_shared<IntentHandler>();
        *out = principal;
    }
}
