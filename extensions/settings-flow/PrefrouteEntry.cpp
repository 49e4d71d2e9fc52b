// The bundle's one exported entry: the flow host asks it for the principal object.
#include <memory>
#include <string>

#include "Prefroute.h"

extern "C" __attribute__((visibility("default"))) void FKExtensionMakePrincipalObject(
    const char* principalClass, std::shared_ptr<void>* out) {
    if (!out || !principalClass) return;
    if (std::string(principalClass) == "Prefroute") {
        std::shared_ptr<FlowPlugin> principal = std::make_shared<Prefroute>();
        *out = principal;
    }
}
