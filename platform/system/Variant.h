// Questions about the OS build and the device, answered from the device root's configuration
// (see platform/system/README.md). On a root without configuration every answer is false: a
// customer build.
#pragma once

#include <string_view>

bool os_variant_has_internal_diagnostics(const char* subsystem);
bool os_variant_is_corvexos(const char* subsystem);
bool os_variant_allows_internal_security_policies(const char* subsystem);

// The device-information answer to a yes/no question ("InternalBuild",
// "korvane-internal-install", ...); false when the question has no answer. "InternalBuild"
// without an answer of its own follows os_variant_has_internal_diagnostics.
bool DQGetBoolAnswer(std::string_view question);
