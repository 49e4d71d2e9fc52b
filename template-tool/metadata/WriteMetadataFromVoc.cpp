#include "metadata/WriteMetadataFromVoc.h"

#include "metadata/ParseVocFile.h"
#include "metadata/PrintLine.h"
#include "metadata/ReadMetadataConfig.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/metadata/DialogMetadataWriter.h"

using namespace vesk::phrasio;

namespace {

// Option errors; true when the options allow the sub-command to run.
bool CheckWriteOptions(const MetadataOptions& options) {
    if (options.mTemplateDir.empty()) {
        PrintLine("No --templateDir specified");
        return false;
    }
    if (!DirExists(options.mTemplateDir)) {
        PrintLine("The --templateDir directory does not exist: " + options.mTemplateDir);
        return false;
    }
    if (!options.mSourceDirGiven && !options.mAssistantDirGiven) {
        PrintLine("No source dir specified: --sourceDir or --assistantDir");
        return false;
    }
    if (options.mSourceDirGiven && options.mSourceDir.empty()) {
        PrintLine("Source specified, but no --sourceDir specified");
        return false;
    }
    if (options.mAssistantDirGiven) {
        if (options.mAssistantDir.empty()) {
            PrintLine("Assistant source specified, but no --assistantDir specified");
            return false;
        }
        if (!DirExists(options.mAssistantDir)) {
            PrintLine("The --assistantDir directory does not exist: " + options.mAssistantDir);
            return false;
        }
    }
    if (options.mSourceDirGiven && !DirExists(options.mSourceDir)) {
        PrintLine("The --sourceDir directory does not exist: " + options.mSourceDir);
        return false;
    }
    return true;
}

// The VOC file of a category for one locale, below the category's source root.
std::string VocPathFor(const std::string& root, const std::string& category,
                       const std::string& locale) {
    std::string vocDir = JoinPath(root, StringToLower(GetLocaleLanguage(locale)));
    std::string country = GetLocaleCountry(locale);
    if (!country.empty()) vocDir = JoinPath(vocDir, StringToLower(country));
    return JoinPath(vocDir, category + ".voc");
}

}  // namespace

bool WriteMetadataFromVoc(MetadataOptions& options) {
    if (!CheckWriteOptions(options)) return false;

    std::vector<MetadataCategory> categories = ReadMetadataConfig(options);
    if (options.mAssistantDirGiven && categories.empty()) {
        PrintLine("No categories defined in config file");
        return false;
    }
    if (!options.mCategory.empty()) {
        KeepRequestedCategory(categories, options);
        if (categories.empty()) {
            PrintLine("Error: Specified category '" + options.mCategory +
                      "' not found in config file.");
            return false;
        }
        PrintLine("Processing only the specified category: " + options.mCategory);
    }

    const std::set<std::string> locales = DiscoverVocLocales(options, categories);
    for (const std::string& locale : locales) {
        if (!IsSafeFileName(locale)) {
            PrintLine("Error: Invalid locale: " + locale);
            return false;
        }
    }

    // The source root of each category, looked up once for all locales.
    std::vector<std::string> roots;
    for (const MetadataCategory& category : categories) {
        roots.push_back(FindVocFile(options, category.name));
    }

    bool result = true;
    for (const std::string& locale : locales) {
        ParsedVocPaths parsedPaths;
        for (size_t index = 0; index < categories.size(); ++index) {
            const MetadataCategory& category = categories[index];
            DialogMetadataWriter writer;
            writer.SetAllowUnbounded(category.allowUnbounded);
            PrintLine("Category " + category.name + " for locale " + locale);

            const std::string vocPath = VocPathFor(roots[index], category.name, locale);
            if (vocPath.empty()) continue;
            // Without a source the existing metadata stays as it is.
            if (!ParseVocFile(vocPath, writer, parsedPaths, locale, options)) continue;
            const std::string metadataPath =
                JoinPath(options.mTemplateDir, GetDialogMetadataFilename(category.name, locale));
            if (!writer.Save(metadataPath)) {
                PrintLine("Error: Failed to save metadata file: " + metadataPath);
                result = false;
            }
        }
    }
    return result;
}
