#pragma once

#include <memory>
#include <string>
#include <vector>

#include "phrasio/Context.h"
#include "phrasio/UpdatableDir.h"
#include "phrasio/pattern/PatternSchema.h"

namespace vesk::phrasio {

// Finds pattern schemas ("<name>.patternschema", YAML) and keeps every schema it has read for the
// life of the process, so that a schema shared by many patterns is parsed once. A cached schema is
// read again when its file changes.
class PatternRegistry {
  public:
    // The schema `name`, looked up in "<dir>/schema" and then "<dir>" for each template directory
    // in order, then in the schema search paths. None when no such file exists or it cannot be
    // read as a schema. The problems found in the file are appended to `errors` (also when the
    // schema comes from the cache).
    static std::shared_ptr<const PatternSchema> GetSchema(
        const std::vector<UpdatableDir>& templateDirs, const std::string& name,
        std::vector<std::string>* errors = nullptr);
    // The same over the template directories of the context's request information; the problems
    // go to the context's schema errors.
    static std::shared_ptr<const PatternSchema> GetSchema(Context& context,
                                                          const std::string& name);

    // The file that GetSchema would read; empty when there is none or the name could name a path
    // outside the schema directories.
    static std::string FindSchemaFile(const std::vector<UpdatableDir>& templateDirs,
                                      const std::string& name);

    // How many times a schema file has been parsed in this process.
    static unsigned long ParseCount();
    static void ClearCache();
};

// The directories the engine looks into for schemas after the template directories: those named
// in the environment variable PHRASIO_SCHEMA_PATH, separated by ":". None by default.
std::vector<std::string> GetSchemaSearchPaths();

// True for a schema name that is a plain file name (not empty, no "/", not "." or "..").
bool IsValidSchemaName(const std::string& name);

}  // namespace vesk::phrasio
