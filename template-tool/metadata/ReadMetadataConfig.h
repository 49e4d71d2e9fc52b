#pragma once

#include <set>
#include <string>
#include <vector>

#include "metadata/MetadataOptions.h"

// One category (semantic concept) of dialog metadata.
struct MetadataCategory {
    std::string name;
    bool allowUnbounded = false;
};

// Keys of the dialog-metadata configuration file.
inline constexpr const char* kMetadataConfigCategoriesKey = "categories";
inline constexpr const char* kMetadataConfigAllowUnboundedKey = "allowUnbounded";
inline constexpr const char* kMetadataConfigLocalesKey = "locales";

// The dialog-metadata configuration file below a template root.
inline constexpr const char* kMetadataConfigFile = "metadata/dialog-metadata.yaml";

// The categories to work on: the sub-directories of "--sourceDir" when it was given, else those
// of the template tree's configuration file, whose "locales" are appended to `mLocales` when no
// "--locale" was given. Categories whose names cannot be file names are left out (logged).
std::vector<MetadataCategory> ReadMetadataConfig(MetadataOptions& options);

// Keeps only the categories named `mCategory`, in their order.
void KeepRequestedCategory(std::vector<MetadataCategory>& categories,
                           const MetadataOptions& options);

// The source roots that hold the categories' VOC directories, in the order they are searched.
std::vector<std::string> VocSourceRoots(const MetadataOptions& options);

// The directory of a category's VOC sources: the first source root that holds `name`.
std::string FindVocFile(const MetadataOptions& options, const std::string& name);

// The locales to build: the given ones, or every language and country directory found in the
// categories' VOC directories `categoryRoots` (FindVocFile of each) ("--allLocales" or no
// locale given).
std::set<std::string> DiscoverVocLocales(const MetadataOptions& options,
                                         const std::vector<std::string>& categoryRoots);
