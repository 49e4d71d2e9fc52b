#pragma once

#include <map>
#include <set>
#include <string>

// Code-generation settings of one semantic concept.
struct EnumConfig {
    std::string semanticConcept;
    // Enum name; empty when not configured.
    std::string name;
    // Semantic value to case name.
    std::map<std::string, std::string> cases;
    std::set<std::string> disabledLintRules;
};

// Settings per semantic concept.
using CodegenConfig = std::map<std::string, EnumConfig>;

void ResetEnumConfig(EnumConfig& entry);

// Stores `entry` under its concept, replacing an entry stored there before.
void AddEnumConfig(CodegenConfig& config, const EnumConfig& entry);

// The configured case name of `value`, or empty text.
std::string LookupCaseName(const EnumConfig& entry, const std::string& value);

// Fills `config` from the YAML file at `path`. True also when no path is given, and when the
// file holds entries that cannot be read (those read before stay).
bool ReadCodegenConfigFile(const std::string& path, CodegenConfig* config);
