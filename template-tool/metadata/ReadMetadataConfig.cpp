/*
 * Settles which categories and locales the metadata command works on, and where their VOC sources
 * lie. Categories come from the sub-directories of a given source directory, or else from the YAML
 * configuration, which may also fill `options.mLocales`. Order therefore matters:
 * DiscoverVocLocales reads `mLocales`, so it has to run after ReadMetadataConfig, and it needs the
 * category directories that FindVocFile returns.
 */
#include "metadata/ReadMetadataConfig.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>

#include "metadata/LoadYamlFile.h"
#include "phrasio/Log.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"

using namespace vesk::phrasio;

namespace {

constexpr const char* kAssistantVocPaths[] = {
    "product/assistant/nl/src/main/filesystem/data/nl/vesk/voc",
    "product/assistant/nl/src/main/filesystem/data/nl/vesk/override-voc",
    "product/assistant/ontology/src/main/filesystem/data/nl/vesk/voc",
};

// The name later becomes part of source and metadata paths, so one that fails the check is logged
// and dropped, and the remaining categories still go through. Duplicates are kept.
void AddCategory(std::vector<MetadataCategory>& categories, const std::string& name,
                 bool allowUnbounded) {
    if (!IsSafeFileName(name)) {
        Log::Error("Invalid category name, skipped: " + name);
        return;
    }
    categories.push_back(MetadataCategory{name, allowUnbounded});
}

// Settings that are not a map, such as a bare scalar, count as false. A key or value that cannot
// be read as a string throws, which ReadMetadataConfig catches.
bool ReadAllowUnbounded(const YAML::Node& settings) {
    if (!settings.IsMap()) return false;
    bool allowUnbounded = false;
    for (const auto& entry : settings) {
        if (entry.first.as<std::string>() == kMetadataConfigAllowUnboundedKey) {
            allowUnbounded = StringToBool(entry.second.as<std::string>());
        }
    }
    return allowUnbounded;
}

void AddCategoriesOfMap(std::vector<MetadataCategory>& categories, const YAML::Node& map) {
    for (const auto& entry : map) {
        AddCategory(categories, entry.first.as<std::string>(), ReadAllowUnbounded(entry.second));
    }
}

}  // namespace

std::vector<MetadataCategory> ReadMetadataConfig(MetadataOptions& options) {
    std::vector<MetadataCategory> categories;
    if (options.mSourceDirGiven) {
        // The configuration file is not read on this path, so its locales are not applied either,
        // and each category found allows unbounded phrases.
        for (const std::string& entry : ListDir(options.mSourceDir)) {
            if (DirExists(JoinPath(options.mSourceDir, entry)))
                AddCategory(categories, entry, true);
        }
        return categories;
    }
    const bool noLocalesGiven = options.mLocales.empty();
    const std::string path = JoinPath(options.mTemplateDir, kMetadataConfigFile);
    if (!FileExists(path)) {
        Log::Error("Cannot find metadata config file: " + path);
        return categories;
    }
    YAML::Node root;
    if (!LoadYamlFile(path, root)) return categories;
    try {
        YAML::Node list = root[kMetadataConfigCategoriesKey];
        if (list.IsSequence()) {
            for (const auto& item : list) {
                // Both spellings may be mixed in one sequence: `- a` adds `a` with unbounded off,
                // while `- b: {...}` takes the flag from the nested settings.
                if (item.IsScalar()) {
                    AddCategory(categories, item.as<std::string>(), false);
                } else if (item.IsMap()) {
                    AddCategoriesOfMap(categories, item);
                }
            }
        } else if (list.IsMap()) {
            AddCategoriesOfMap(categories, list);
        }
        YAML::Node locales = root[kMetadataConfigLocalesKey];
        if (noLocalesGiven && locales.IsDefined()) {
            for (const auto& item : locales) options.mLocales.push_back(item.as<std::string>());
        }
    } catch (const YAML::Exception& error) {
        // An exception ends the reading but not the call: categories and locales added before it
        // stay, and if it came from the categories, the locales are not read.
        Log::Error("Unable to parse YAML file:" + path + "\n" + error.msg);
    } catch (const std::exception& error) {
        Log::Error("Exception parsing YAML file: " + path + " \"" + error.what() + "\"");
    }
    return categories;
}

void KeepRequestedCategory(std::vector<MetadataCategory>& categories,
                           const MetadataOptions& options) {
    std::erase_if(categories, [&](const MetadataCategory& category) {
        return category.name != options.mCategory;
    });
}

std::vector<std::string> VocSourceRoots(const MetadataOptions& options) {
    std::vector<std::string> roots;
    // With both directories given, the source directory is searched first and the assistant
    // directory itself is not a root, only its VOC paths below.
    roots.push_back(options.mSourceDirGiven ? options.mSourceDir : options.mAssistantDir);
    if (options.mAssistantDirGiven) {
        for (const char* relative : kAssistantVocPaths) {
            roots.push_back(JoinPath(options.mAssistantDir, relative));
        }
    }
    return roots;
}

std::string FindVocFile(const MetadataOptions& options, const std::string& name) {
    return FindFileInPaths(name, VocSourceRoots(options));
}

std::set<std::string> DiscoverVocLocales(const MetadataOptions& options,
                                         const std::vector<std::string>& categoryRoots) {
    // `mLocales` may by now hold the configuration's locales too; the set sorts them and drops
    // duplicates.
    if (!options.mAllLocales && !options.mLocales.empty()) {
        return std::set<std::string>(options.mLocales.begin(), options.mLocales.end());
    }
    std::set<std::string> locales;
    for (const std::string& root : categoryRoots) {
        for (const std::string& language : ListSubdirectories(root)) {
            locales.insert(language);
            for (const std::string& country : ListSubdirectories(JoinPath(root, language))) {
                // Directories `en/us` yield both `en` and `en_US`; WriteMetadataFromVoc
                // lower-cases the country again to get back to the directory.
                locales.insert(language + "_" + StringToUpper(country));
            }
        }
    }
    return locales;
}
