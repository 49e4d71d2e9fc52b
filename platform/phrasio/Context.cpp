#include "phrasio/Context.h"

#include "phrasio/CatXmlReader.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/XmlDocument.h"

namespace vesk::phrasio {

namespace {

// Only the XML forms are read here; the binary form has readers of its own.
bool IsXmlPath(const std::string& path) {
    return HasExtension(path, "xml") || HasExtension(path, "vcatxml");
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
        if (!path->empty() && !IsXmlPath(*path)) {
            error_ = *path + ": this engine build reads only the XML form of CAT files";
            return false;
        }
    }
    auto file = std::make_shared<File>(FileKind::DialogCat);
    std::string catId = CatPathToId(localePath);
    if (!catId.empty()) file->SetCatId(catId);
    if (!paramsPath.empty()) {
        XmlDocument params;
        if (!params.LoadFile(paramsPath, &error_) || !ReadCatParamsXml(params, *file, &error_))
            return false;
    }
    XmlDocument locale;
    if (!locale.LoadFile(localePath, &error_) || !ReadCatLocaleXml(locale, *file, &error_))
        return false;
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
    if (!IsXmlPath(path)) {
        error_ = path + ": this engine build reads only the XML form of visual CATs";
        return false;
    }
    auto file = std::make_shared<File>(FileKind::VisualCat);
    std::string base = BaseName(path);
    file->SetCatId(RemoveExtension(base));
    XmlDocument document;
    if (!document.LoadFile(path, &error_) || !ReadVisualCatXml(document, *file, &error_))
        return false;
    error_.clear();
    file_ = std::move(file);
    return true;
}

}  // namespace vesk::phrasio
