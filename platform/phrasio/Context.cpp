/*
 * Loads a dialog or visual CAT into a new File, choosing the XML or binary reader by the file name
 * alone. Load picks the route from the request type; LoadFiles and LoadVisualFiles can also be
 * called directly and record that type and the paths themselves. Both drop the old file first,
 * build the new one in a local variable and move it to file_ only when the last reader has
 * succeeded. A failed load therefore leaves no file, with the reason in error_.
 */
#include "phrasio/Context.h"

#include "phrasio/CatBinary.h"
#include "phrasio/CatXmlReader.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/XmlDocument.h"

namespace vesk::phrasio {

namespace {

enum class PathForm { Other, Xml, Binary };

// The form a CAT path's file name names (as HasExtension tells it, without copying the name):
// ".xml" or ".vcatxml" for XML, ".cat.bin" or ".vcatbin" for the binary forms (CatBinary.h).
PathForm FormOfPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // With trailing slashes gone, "a/b.cat.bin/" gives the name "b.cat.bin" and so Binary.
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto endsIn = [name](std::string_view suffix) {
        // The name must be longer than the suffix, so a file called just ".xml" is Other.
        return name.size() > suffix.size() && name.ends_with(suffix);
    };
    if (endsIn(".xml") || endsIn(".vcatxml")) return PathForm::Xml;
    if (endsIn(".cat.bin") || endsIn(".vcatbin")) return PathForm::Binary;
    return PathForm::Other;
}

}  // namespace

Context::Context(std::vector<UpdatableDir> templateDirs) {
    requestInfo_.SetTemplateDirs(std::move(templateDirs));
}

bool Context::Load() {
    if (requestInfo_.GetRequestType() == RequestType::Visual) {
        const std::string& path = requestInfo_.GetParamsPath().empty()
                                      ? requestInfo_.GetLocalePath()
                                      : requestInfo_.GetParamsPath();
        return LoadVisualFiles(path);
    }
    return LoadFiles(requestInfo_.GetParamsPath(), requestInfo_.GetLocalePath());
}

bool Context::LoadFiles(const std::string& paramsPath, const std::string& localePath) {
    file_.reset();
    requestInfo_.SetParamsPath(paramsPath);
    requestInfo_.SetLocalePath(localePath);
    requestInfo_.SetRequestType(RequestType::Dialog);
    if (localePath.empty()) {
        error_ = "no locale file given";
        return false;
    }
    const PathForm paramsForm = FormOfPath(paramsPath);
    const PathForm localeForm = FormOfPath(localePath);
    // Both names are checked before either file is opened. An empty params path also has the form
    // Other, hence the test for emptiness.
    for (const auto& [path, form] :
         {std::pair{&paramsPath, paramsForm}, {&localePath, localeForm}}) {
        if (!path->empty() && form == PathForm::Other) {
            error_ = *path + ": not a CAT file (neither XML nor binary form)";
            return false;
        }
    }
    auto file = std::make_shared<File>(FileKind::DialogCat);
    // The id comes from the locale file's path, since the params path may be empty; with no id
    // found, the File keeps its own.
    std::string catId = CatPathToId(localePath);
    if (!catId.empty()) file->SetCatId(catId);
    // Parameters are read first, then the locale file adds to the same File object.
    if (paramsForm == PathForm::Binary) {
        if (!LoadCatParamsBinaryFile(paramsPath, *file, &error_)) return false;
    } else if (!paramsPath.empty()) {
        XmlDocument params;
        if (!params.LoadFile(paramsPath, &error_) || !ReadCatParamsXml(params, *file, &error_))
            return false;
    }
    if (localeForm == PathForm::Binary) {
        if (!LoadCatLocaleBinaryFile(localePath, *file, &error_)) return false;
    } else {
        XmlDocument locale;
        if (!locale.LoadFile(localePath, &error_) || !ReadCatLocaleXml(locale, *file, &error_))
            return false;
    }
    // Clearing the error here keeps GetError() empty after a success, even if an earlier load
    // failed.
    error_.clear();
    file_ = std::move(file);
    return true;
}

bool Context::LoadVisualFiles(const std::string& path) {
    file_.reset();
    requestInfo_.SetParamsPath(path);
    requestInfo_.SetRequestType(RequestType::Visual);
    if (path.empty()) {
        error_ = "no visual CAT file given";
        return false;
    }
    const PathForm form = FormOfPath(path);
    if (form == PathForm::Other) {
        error_ = path + ": not a visual CAT file (neither XML nor binary form)";
        return false;
    }
    auto file = std::make_shared<File>(FileKind::VisualCat);
    std::string base = BaseName(path);
    // A visual CAT is one file, so its id is taken from the file name, not the directory.
    file->SetCatId(RemoveExtension(base));
    if (form == PathForm::Binary) {
        if (!LoadVisualCatBinaryFile(path, *file, &error_)) return false;
        error_.clear();
        file_ = std::move(file);
        return true;
    }
    XmlDocument document;
    if (!document.LoadFile(path, &error_) || !ReadVisualCatXml(document, *file, &error_))
        return false;
    error_.clear();
    file_ = std::move(file);
    return true;
}

}  // namespace vesk::phrasio
