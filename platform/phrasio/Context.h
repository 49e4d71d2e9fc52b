#pragma once

#include <memory>
#include <string>
#include <vector>

#include "phrasio/File.h"
#include "phrasio/FileFormat.h"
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

    // Writes the loaded file in `format` (Xml or Binary), each file replaced atomically: a dialog
    // CAT as the parameters file and the locale file of `locale` (the file's own locale when
    // empty) inside the CAT directory `outputPath`, a visual CAT to the file `outputPath`.
    // `optimize` is accepted for the binary form, which is always compact. (ContextSave.cpp)
    bool Save(const std::string& outputPath, const std::string& locale, FileFormat format,
              bool optimize);
    // Brings the loaded dialog CAT to the format version `version` and writes its locale file
    // to `localePath` in the form the name tells; false when either version is unknown, the
    // target is older than the file's, or the file cannot be written. (ContextSave.cpp)
    bool UpgradeAndSave(const std::string& localePath, const std::string& version);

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
