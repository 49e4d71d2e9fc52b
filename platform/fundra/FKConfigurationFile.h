// Small configuration files below the device root: one "key = value" per line, "#" starts a
// comment. Read on every call, so a changed file counts at once.
#pragma once

#include <string>
#include <string_view>

// The value of key in the file at the platform path (mapped below the device root); empty when
// the file or the key is missing.
std::string FKConfigurationValue(std::string_view platformPath, std::string_view key);
// The value as a boolean (1/0, yes/no, true/false, on/off); fallback when missing or not one.
bool FKConfigurationBool(std::string_view platformPath, std::string_view key,
                         bool fallback = false);
