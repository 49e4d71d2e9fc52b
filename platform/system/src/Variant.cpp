// OS-variant and device questions, from "/etc/os_variant.conf" and "/etc/devquery.conf" below
// the device root.

#include "system/Variant.h"

#include "Runtime.h"

namespace {
constexpr std::string_view kVariantFile = "/etc/os_variant.conf";
constexpr std::string_view kDeviceFile = "/etc/devquery.conf";

// The subsystem's own line ("<key>.<subsystem>") wins over the general one.
bool variant(std::string_view key, const char* subsystem) {
    bool general = nsys::configBool(kVariantFile, key, false);
    if (subsystem == nullptr || *subsystem == '\0') return general;
    return nsys::configBool(kVariantFile, std::string(key) + "." + subsystem, general);
}
}  // namespace

bool os_variant_has_internal_diagnostics(const char* subsystem) {
    return variant("has_internal_diagnostics", subsystem);
}

bool os_variant_is_corvexos(const char* subsystem) {
    return variant("is_corvexos", subsystem);
}

bool os_variant_allows_internal_security_policies(const char* subsystem) {
    return variant("allows_internal_security_policies", subsystem);
}

bool DQGetBoolAnswer(std::string_view question) {
    bool fallback = question == "InternalBuild" && os_variant_has_internal_diagnostics(nullptr);
    return nsys::configBool(kDeviceFile, question, fallback);
}
