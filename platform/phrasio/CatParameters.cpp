/*
 * Finds the parameters that a CAT takes and adds them to a collection. For a dialog CAT it reads
 * just the parameters file, in XML or binary form. For a visual CAT it loads the visual file and,
 * when asked, goes through the dialog CATs below the given directories, picking the parameters
 * they feed into it. A problem with the requested CAT ends the call with an error text, while a
 * dialog CAT that does not load is passed over.
 */
#include "phrasio/CatParameters.h"

#include <set>

#include "phrasio/CatBinary.h"
#include "phrasio/CatXmlReader.h"
#include "phrasio/ChunkVariable.h"
#include "phrasio/Context.h"
#include "phrasio/Paths.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/XmlDocument.h"

namespace vesk::phrasio {

namespace {

void CollectTextNames(const ChunkList& chunks, std::set<std::string>& names) {
    for (const auto& chunk : chunks.GetChunks()) {
        if (chunk->GetKind() != ChunkKind::Variable) continue;
        const std::string& path = static_cast<const ChunkVariable&>(*chunk).GetName();
        // The part before the first dot is the parameter's name: "user.name" gives "user". Without
        // a dot, find returns npos and substr takes the whole path.
        names.insert(path.substr(0, path.find('.')));
    }
}

// The parameters of a dialog CAT's locale files that feed the visual CAT's values: those its
// references to the visual CAT copy ("from") or put into texts.
void AddFeedingParameters(const std::vector<UpdatableDir>& dirs, const std::string& catId,
                          const std::string& visualCatId, ParameterCollection& collection) {
    const std::string catDir = FindCatDir(dirs, catId);
    if (catDir.empty()) return;
    const std::string paramsPath = FindParamsFile(dirs, catId);
    for (const auto& locale : GetCatLocales(catDir)) {
        Context context(dirs);
        // A locale that does not load is left out without an error text, and the other locales
        // still count.
        if (!context.LoadFiles(paramsPath, FindLocaleFile(dirs, catId, {locale}))) continue;
        const auto& file = context.GetFile();
        std::set<std::string> names;
        for (const auto& dialog : file->GetDialogs()) {
            for (const auto& ref : dialog->GetVisualRefs()) {
                if (ref.id != visualCatId) continue;
                for (const auto& parameter : ref.parameters) {
                    if (!parameter.from.empty()) {
                        names.insert(parameter.from.substr(0, parameter.from.find('.')));
                    } else {
                        CollectTextNames(parameter.text.GetPrintChunks(), names);
                    }
                }
            }
        }
        for (const auto& name : names) {
            // A name that is not a declared parameter, such as one of the CAT's own variables,
            // finds nothing and is left out. A parameter used in several locales is added once for
            // each.
            if (const ObjectProperty* parameter = file->FindParameter(name)) {
                collection.AddParameter(*parameter);
            }
        }
    }
}

}  // namespace

bool GetParamsForDialogCat(const std::vector<UpdatableDir>& dirs, const std::string& catId,
                           ParameterCollection& collection, std::vector<std::string>& errors) {
    if (FindCatDir(dirs, catId).empty()) {
        errors.push_back("CAT not found: " + catId);
        return false;
    }
    const std::string paramsPath = FindParamsFile(dirs, catId);
    if (paramsPath.empty()) return true;  // a CAT without parameters
    File file(FileKind::DialogCat);
    // Set before the read, so that an id written in the file is checked against the requested one.
    file.SetCatId(catId);
    std::string error;
    bool loaded = false;
    if (HasExtension(paramsPath, "xml")) {
        XmlDocument document;
        loaded = document.LoadFile(paramsPath, &error) && ReadCatParamsXml(document, file, &error);
    } else {
        loaded = LoadCatParamsBinaryFile(paramsPath, file, &error);
    }
    if (!loaded) {
        errors.push_back(error);
        return false;
    }
    collection.AddParameters(file.GetParameters());
    return true;
}

bool GetParamsForVisualCat(const std::vector<UpdatableDir>& dirs, const std::string& visualCatId,
                           bool includeValueFromCat, ParameterCollection& collection,
                           std::vector<std::string>& errors) {
    const std::string path = FindVisualFile(dirs, visualCatId);
    if (path.empty()) {
        errors.push_back("Visual CAT not found: " + visualCatId);
        return false;
    }
    Context context(dirs);
    if (!context.LoadVisualFiles(path)) {
        errors.push_back(context.GetError());
        return false;
    }
    collection.AddParameters(context.GetFile()->GetParameters());
    if (!includeValueFromCat) return true;
    for (const auto& dir : dirs) {
        const std::string dialogDir = JoinPath(dir.path, "dialog");
        for (const auto& relative : ListDirRecursively(dialogDir)) {
            if (!HasExtension(relative, "cat")) continue;
            const std::string catId = CatPathToId(JoinPath(dialogDir, relative));
            // The lookup goes over all directories, not just the one being listed, so a CAT
            // present in two of them is handled twice.
            if (!catId.empty()) AddFeedingParameters(dirs, catId, visualCatId, collection);
        }
    }
    return true;
}

}  // namespace vesk::phrasio
