/*
 * Turns the "enums" map of a YAML file into a CodegenConfig, keyed by semantic concept.
 * ReadCodegenConfigFile loads the file, lets ReadEnumSettings fill one reused entry per concept,
 * and stores a copy of it before clearing it for the next. LookupCaseName later answers from a
 * stored entry.
 */
#include "metadata/CodegenConfig.h"

#include <yaml-cpp/yaml.h>

#include <exception>

#include "metadata/LoadYamlFile.h"
#include "metadata/PrintLine.h"
#include "phrasio/Log.h"
#include "phrasio/Paths.h"

using namespace vesk::phrasio;

namespace {

void ReadEnumSettings(const YAML::Node& settings, EnumConfig& entry) {
    // A concept without a map of settings leaves the entry's other fields empty.
    if (!settings.IsMap()) return;
    for (const auto& setting : settings) {
        const std::string key = setting.first.as<std::string>();
        if (key == "name") {
            entry.name = setting.second.as<std::string>();
        } else if (key == "cases") {
            for (const auto& item : setting.second) {
                entry.cases[item.first.as<std::string>()] = item.second.as<std::string>();
            }
        } else if (key == "tarnixlintWarnings") {
            for (const auto& item : setting.second) {
                // Each "disable" key carries one rule name as plain text. A list there makes the
                // conversion throw, which ends the reading in ReadCodegenConfigFile.
                if (item.first.as<std::string>() == "disable") {
                    entry.disabledLintRules.insert(item.second.as<std::string>());
                }
            }
        } else {
            PrintLine("Warning: Invalid data in YAML file: " + key);
        }
    }
}

}  // namespace

void ResetEnumConfig(EnumConfig& entry) {
    entry = EnumConfig{};
}

void AddEnumConfig(CodegenConfig& config, const EnumConfig& entry) {
    config[entry.semanticConcept] = entry;
}

std::string LookupCaseName(const EnumConfig& entry, const std::string& value) {
    auto it = entry.cases.find(value);
    return it == entry.cases.end() ? std::string() : it->second;
}

bool ReadCodegenConfigFile(const std::string& path, CodegenConfig* config) {
    if (!config) {
        Log::Error("Null config passed to ReadCodegenConfigFile");
        return false;
    }
    // Cleared before any other check, so entries of an earlier call do not remain, whatever the
    // result.
    config->clear();
    if (path.empty()) {
        Log::Debug("No codegen config file specified");
        return true;
    }
    if (!FileExists(path)) {
        PrintLine("Error: Cannot find codegen config file: " + path);
        return false;
    }
    YAML::Node root;
    if (!LoadYamlFile(path, root)) return false;
    try {
        YAML::Node enums = root["enums"];
        if (!enums.IsDefined()) {
            PrintLine("Warning: No 'enums' key present in YAML file! ");
            return true;
        }
        EnumConfig entry;
        for (const auto& item : enums) {
            entry.semanticConcept = item.first.as<std::string>();
            ReadEnumSettings(item.second, entry);
            // A concept alone is enough to be stored: "city" with no settings gives an entry with
            // an empty name.
            if (!entry.semanticConcept.empty() || !entry.name.empty() || !entry.cases.empty() ||
                !entry.disabledLintRules.empty()) {
                AddEnumConfig(*config, entry);
            }
            // ReadEnumSettings only adds to the cases and rules, so without this reset they would
            // carry over into the next concept.
            ResetEnumConfig(entry);
        }
    } catch (const YAML::Exception& error) {
        // The exception has left the loop, so the entry being read and those after it are missing
        // from the result.
        Log::Error("yaml-cpp exception in YAML file:" + path + " \"" + error.msg + "\"");
    } catch (const std::exception& error) {
        Log::Error("Exception parsing YAML file: " + path + " \"" + error.what() + "\"");
    }
    return true;
}
