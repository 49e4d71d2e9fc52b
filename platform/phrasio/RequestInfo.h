#pragma once

#include <string>
#include <vector>

#include "phrasio/UpdatableDir.h"

namespace vesk::phrasio {

enum class RequestType {
    Dialog = 0,  // a dialog CAT: parameters file and locale file
    Visual = 1,  // a visual CAT: one file, given as the params path (or the locale path)
};

// What Context::Load loads: the template roots, the file paths and the kind of CAT. The CAT id
// and locale are informative (the execution result reports them); Load reads only the paths.
class RequestInfo {
  public:
    const std::vector<UpdatableDir>& GetTemplateDirs() const { return templateDirs_; }
    void SetTemplateDirs(std::vector<UpdatableDir> dirs) { templateDirs_ = std::move(dirs); }
    const std::string& GetParamsPath() const { return paramsPath_; }
    void SetParamsPath(std::string path) { paramsPath_ = std::move(path); }
    const std::string& GetLocalePath() const { return localePath_; }
    void SetLocalePath(std::string path) { localePath_ = std::move(path); }
    RequestType GetRequestType() const { return requestType_; }
    void SetRequestType(RequestType type) { requestType_ = type; }
    const std::string& GetCatId() const { return catId_; }
    void SetCatId(std::string id) { catId_ = std::move(id); }
    const std::string& GetLocale() const { return locale_; }
    void SetLocale(std::string locale) { locale_ = std::move(locale); }
    // The request's "parameters" and "globalParameters" objects as JSON text; empty when the
    // request has none. Expansion reads variable values and conditions from them.
    const std::string& GetParametersJson() const { return parametersJson_; }
    void SetParametersJson(std::string json) { parametersJson_ = std::move(json); }
    const std::string& GetGlobalParametersJson() const { return globalParametersJson_; }
    void SetGlobalParametersJson(std::string json) { globalParametersJson_ = std::move(json); }

  private:
    std::vector<UpdatableDir> templateDirs_;
    std::string paramsPath_;
    std::string localePath_;
    RequestType requestType_ = RequestType::Dialog;
    std::string catId_;
    std::string locale_;
    std::string parametersJson_;
    std::string globalParametersJson_;
};

}  // namespace vesk::phrasio
