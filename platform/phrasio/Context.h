#pragma once

#include <memory>
#include <string>
#include <vector>

#include "phrasio/File.h"
#include "phrasio/RequestInfo.h"
#include "phrasio/UpdatableDir.h"

namespace vesk::phrasio {

// One piece of engine work: the template roots, what to load (RequestInfo), the loaded file and
// the last error. Not shared between threads.
class Context {
  public:
    Context() = default;
    explicit Context(std::vector<UpdatableDir> templateDirs);

    const RequestInfo& GetRequestInfo() const { return requestInfo_; }
    void SetRequestInfo(RequestInfo info) { requestInfo_ = std::move(info); }

    // Loads what the request information names: for RequestType::Dialog the params path and the
    // locale path, for RequestType::Visual the params path (or, when that is empty, the locale
    // path) as a visual CAT. True on success; on failure GetError() says why and no file is set.
    bool Load();
    // Loads a dialog CAT from its parameters file and locale file (the params path may be empty:
    // a CAT without parameters) and records both paths in the request information.
    bool LoadFiles(const std::string& paramsPath, const std::string& localePath);
    // Loads a visual CAT file.
    bool LoadVisualFiles(const std::string& path);

    // The loaded file, or null.
    const std::shared_ptr<File>& GetFile() const { return file_; }
    void SetFile(std::shared_ptr<File> file) { file_ = std::move(file); }

    // The reason of the last failure; empty after a success.
    const std::string& GetError() const { return error_; }
    void SetError(std::string error) { error_ = std::move(error); }

    // Problems found in type and pattern schemas while they were read.
    const std::vector<std::string>& GetSchemaErrors() const { return schemaErrors_; }
    void AddSchemaError(std::string error) { schemaErrors_.push_back(std::move(error)); }

  private:
    RequestInfo requestInfo_;
    std::shared_ptr<File> file_;
    std::string error_;
    std::vector<std::string> schemaErrors_;
};

}  // namespace vesk::phrasio
