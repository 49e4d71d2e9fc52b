#pragma once

#include <memory>
#include <string>
#include <vector>

#include "phrasio/pattern/PatternSchema.h"

namespace vesk::phrasio {

// Reads a pattern schema from its YAML text. `path` names the file in the messages. Every problem
// is appended to `errors` as "<path>:<line>: <message>"; what could be read is kept, so a schema
// with errors is still returned. None when the text is not YAML or its root is not a mapping.
std::shared_ptr<PatternSchema> ReadPatternSchemaYaml(const std::string& text,
                                                     const std::string& path,
                                                     std::vector<std::string>& errors);

}  // namespace vesk::phrasio
