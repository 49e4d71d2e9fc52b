#include "phrasio/Context.h"

#include "phrasio/CatBinary.h"
#include "phrasio/CatXmlReader.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/XmlDocument.h"

namespace vesk::phrasio {

namespace {

bool IsXmlPath(const std::string& path) {
    return HasExtension(path, "xml") || HasExtension(path, "vcatxml");
}

// The binary forms (CatBinary.h).
bool IsBinaryPath(const std::string& path) {
    return HasExtension(path, "cat.bin") || HasExtension(path, "vcatbin");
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
    for (const std::string* path : {&paramsPath, &localePath}) {
        if (!path->empty() && !IsXmlPath(*path) && !IsBinaryPath(*path)) {
            error_ = *path + ": not a CAT file (neither XML nor binary form)";
            return false;
        }
    }
    auto file = std::make_shared<File>(FileKind::DialogCat);
    std::string catId = CatPathToId(localePath);
    if (!catId.empty()) file->SetCatId(catId);
    if (!paramsPath.empty() && IsBinaryPath(paramsPath)) {
        if (!LoadCatParamsBinaryFile(paramsPath, *file, &error_)) return false;
    } else if (!paramsPath.empty()) {
        XmlDocument params;
        if (!params.LoadFile(paramsPath, &error_) || !ReadCatParamsXml(params, *file, &error_))
            return false;
    }
    if (IsBinaryPath(localePath)) {
        if (!LoadCatLocaleBinaryFile(localePath, *file, &error_)) return false;
    } else {
        XmlDocument locale;
        if (!locale.LoadFile(localePath, &error_) || !ReadCatLocaleXml(locale, *file, &error_))
            return false;
    }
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
    if (!IsXmlPath(path) && !IsBinaryPath(path)) {
        error_ = path + ": not a visual CAT file (neither XML nor binary form)";
        return false;
    }
    auto file = std::make_shared<File>(FileKind::VisualCat);
    std::string base = BaseName(path);
    file->SetCatId(RemoveExtension(base));
    if (IsBinaryPath(path)) {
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
