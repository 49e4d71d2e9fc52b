#pragma once

#include <string>

#include "phrasio/ObjectSchema.h"

namespace vesk::phrasio {

class Context;

// The binary form of a type schema ("<type>.catschema.bin"), holding what the YAML form holds.

// The bytes of the binary form.
std::string TypeSchemaToBinary(const ObjectSchema& schema);
// Reads the bytes; none (and the reason in `error`) when they are not a valid binary schema.
ObjectSchemaPtr ReadTypeSchemaBinary(const std::string& data, const std::string& path,
                                     std::string* error);
// Reads the file; none when it does not exist or is not a valid binary schema (the reason is
// then added to the context's schema errors).
ObjectSchemaPtr ParseCATSchemaBinary(Context& context, const std::string& path);
// Writes the binary form to the path, replacing the file atomically. `optimize` is accepted;
// the form is always compact.
bool WriteCATSchemaBinary(const ObjectSchema& schema, const std::string& path, bool optimize);

}  // namespace vesk::phrasio
