#pragma once

#include <string>

#include "phrasio/ObjectSchema.h"

namespace vesk::phrasio {

class Context;

// The YAML form of a type schema ("<type name>.catschema"):
//
//   name: dialog.Location          # optional; the file name without ".catschema" otherwise
//   description: A place
//   extends: dialog.Place          # optional
//   properties:
//     - name: city
//       type: string
//       description: The city's name
//       semanticConcept: geo.city
//       deprecated: Use "town"     # present only when the property is deprecated
//
// Files larger than this are refused.
inline constexpr size_t kMaxTypeSchemaFileSize = 4 * 1024 * 1024;
// Properties beyond this count are refused.
inline constexpr size_t kMaxTypeSchemaProperties = 10000;

// Reads a schema from YAML text. Problems are kept as the schema's load errors (with their
// line where known); the result is never null.
ObjectSchemaPtr ReadTypeSchemaYaml(const std::string& text, const std::string& path);
// Reads the file; none when it does not exist. Read problems become load errors.
ObjectSchemaPtr ParseCATSchemaYAML(Context& context, const std::string& path);
// The YAML text of a schema, in the form above.
std::string TypeSchemaToYaml(const ObjectSchema& schema);
// Writes the YAML form to the path (replacing the file atomically); false when it cannot.
bool WriteCATSchemaYAML(const ObjectSchema& schema, const std::string& path);

}  // namespace vesk::phrasio
