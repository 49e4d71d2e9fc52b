#include "corvora/RGApplicationRecord.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {
constexpr const char* kRegistryPath = "/var/db/corvora/applications.plist";
constexpr const char* kRegistryErrorDomain = "RGApplicationRegistryErrorDomain";
constexpr int64_t kApplicationNotFound = -10814;
}  // namespace

std::shared_ptr<RGApplicationRecord> RGApplicationRecord::initWithBundleIdentifier(
    const std::string& bundleIdentifier, bool allowPlaceholder, FKErrorPtr* error) {
    FKValue registry = FKPropertyListReadFile(FKDevicePath(kRegistryPath));
    FKValue facts = registry.objectForKey(bundleIdentifier);
    if (!facts.isDictionary()) {
        FKSetError(error, FKError::make(kRegistryErrorDomain, kApplicationNotFound,
                                        "No application is registered for " + bundleIdentifier));
        return nullptr;
    }
    bool placeholder = facts.objectForKey("isPlaceholder").asBool().value_or(false);
    if (placeholder && !allowPlaceholder) {
        FKSetError(error,
                   FKError::make(kRegistryErrorDomain, kApplicationNotFound,
                                 "Only a placeholder is registered for " + bundleIdentifier));
        return nullptr;
    }
    return std::make_shared<RGApplicationRecord>(bundleIdentifier, placeholder);
}
