#pragma once

#include <memory>
#include <string>

#include "phrasio/Context.h"
#include "phrasio/pattern/PatternSchema.h"

namespace vesk::phrasio {

// The two storage forms of a pattern schema: YAML ("<name>.patternschema", read by
// ReadPatternSchemaYaml) and binary ("<name>.patternschema.bin"). Both hold the same model, so
// converting one into the other and back changes nothing.

// The YAML text of a schema, in the form the YAML reader reads.
std::string PatternSchemaToYaml(const PatternSchema& schema);
std::string PatternSchemaToBinary(const PatternSchema& schema);
// The schema held by the bytes; none (and the reason in `error`) when they are not a valid
// binary pattern schema.
std::shared_ptr<PatternSchema> ReadPatternSchemaBinary(const std::string& data,
                                                       const std::string& path, std::string* error);

// Read the file; none when it does not exist, cannot be read or holds mistakes (each is added
// to the context's schema errors): a schema with mistakes would not convert faithfully.
std::shared_ptr<PatternSchema> ParsePatternSchemaYAML(Context& context, const std::string& path);
std::shared_ptr<PatternSchema> ParsePatternSchemaBinary(Context& context, const std::string& path);
// Write the form, replacing the file atomically. `optimize` is accepted; the binary form is
// always compact.
bool WritePatternSchemaYAML(const PatternSchema& schema, const std::string& path);
bool WritePatternSchemaBinary(const PatternSchema& schema, const std::string& path, bool optimize);

}  // namespace vesk::phrasio
