#include "metadata/WriteMetadataFromVoc.h"

#include <algorithm>

#include "metadata/ParseVocFile.h"
#include "metadata/PrintLine.h"
#include "metadata/ReadMetadataConfig.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/metadata/DialogMetadataWriter.h"
#include "phrasio/metadata/DirectoryHandle.h"

using namespace vesk::phrasio;

namespace {

// How many categories get directory handles of their own (two each).
constexpr size_t kMaxCategoryHandles = 256;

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

// The directory of a locale's VOC files below a category's source root: the lower-cased
// language, and below it the lower-cased country when the locale names one.
std::string VocLocaleDir(const std::string& locale) {
    return JoinPath(StringToLower(GetLocaleLanguage(locale)),
                    StringToLower(GetLocaleCountry(locale)));
}

// The handle of the source root that `categoryRoot` lies below, or nullptr.
const DirectoryHandle* SourceRootHandle(const std::vector<DirectoryHandle>& sourceRoots,
                                        const std::string& categoryRoot) {
    // The later roots lie below the first one: the deepest that holds the category serves.
    for (auto handle = sourceRoots.rbegin(); handle != sourceRoots.rend(); ++handle) {
        if (handle->Contains(categoryRoot)) return &*handle;
    }
    return nullptr;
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

    // The source root of each category, looked up once for all locales.
    std::vector<std::string> roots;
    roots.reserve(categories.size());
    for (const MetadataCategory& category : categories) {
        roots.push_back(FindVocFile(options, category.name));
    }

    const std::set<std::string> locales = DiscoverVocLocales(options, roots);
    for (const std::string& locale : locales) {
        if (!IsSafeFileName(locale)) {
            PrintLine("Error: Invalid locale: " + locale);
            return false;
        }
    }

    // Files are opened through the directories they lie in, which spares looking up the whole
    // path of every file; paths (in messages, and where they are created) stay as they were.
    std::vector<DirectoryHandle> sourceRoots;
    for (const std::string& root : VocSourceRoots(options)) sourceRoots.emplace_back(root);
    const DirectoryHandle noHandle;
    std::vector<const DirectoryHandle*> rootHandles;
    rootHandles.reserve(roots.size());
    for (const std::string& root : roots) {
        const DirectoryHandle* handle = SourceRootHandle(sourceRoots, root);
        rootHandles.push_back(handle ? handle : &noHandle);
    }
    const DirectoryHandle metadataHandle(JoinPath(options.mTemplateDir, kDialogMetadataDir));

    // The parts of the paths that every locale shares, made once: the source file's name and
    // the category's metadata directory.
    std::vector<std::string> vocNames;
    std::vector<std::string> metadataDirs;
    vocNames.reserve(categories.size());
    metadataDirs.reserve(categories.size());
    for (const MetadataCategory& category : categories) {
        vocNames.push_back(category.name + ".voc");
        metadataDirs.push_back(
            JoinPath(options.mTemplateDir, GetDialogMetadataCategoryDir(category.name)));
    }

    // The first categories also get handles of their own source root and metadata directory,
    // which every locale's files lie in: a file is then found in its directory's entries
    // directly. (Bounded, so that the descriptors stay well within what a process may hold;
    // the other categories go through the handles above.) A metadata directory that does not
    // exist yet is opened once a locale's file has been saved into it.
    const size_t ownHandles = std::min(categories.size(), kMaxCategoryHandles);
    std::vector<DirectoryHandle> categorySources;
    categorySources.reserve(ownHandles);
    for (size_t index = 0; index < ownHandles; ++index) {
        categorySources.emplace_back(roots[index]);
        if (categorySources.back().IsOpen()) rootHandles[index] = &categorySources.back();
    }
    std::vector<DirectoryHandle> categoryOutputs(ownHandles);

    bool result = true;
    // The writer only saves: it keeps the text of each file's values, not copies of them.
    DialogMetadataWriter writer;
    writer.SetKeepsValues(false);
    std::string metadataText;
    std::string metadataPath;
    std::string vocPath;
    for (const std::string& locale : locales) {
        ParsedVocPaths parsedPaths;
        const std::string localeDir = VocLocaleDir(locale);
        const std::string metadataName = GetDialogMetadataLocaleFile(locale);
        for (size_t index = 0; index < categories.size(); ++index) {
            const MetadataCategory& category = categories[index];
            writer.Clear();
            writer.SetAllowUnbounded(category.allowUnbounded);
            PrintLine({"Category ", category.name, " for locale ", locale});

            vocPath.assign(roots[index]);
            AppendPath(vocPath, localeDir);
            AppendPath(vocPath, vocNames[index]);
            // Without a source the existing metadata stays as it is.
            if (!ParseVocFile(vocPath, writer, parsedPaths, locale, options, *rootHandles[index]))
                continue;
            metadataPath.assign(metadataDirs[index]).append(1, '/').append(metadataName);
            const bool own = index < ownHandles && categoryOutputs[index].IsOpen();
            if (!writer.Save(metadataPath, own ? categoryOutputs[index] : metadataHandle,
                             metadataText)) {
                PrintLine("Error: Failed to save metadata file: " + metadataPath);
                result = false;
            } else if (index < ownHandles && !own) {
                categoryOutputs[index] = DirectoryHandle(metadataDirs[index]);
            }
        }
    }
    return result;
}
