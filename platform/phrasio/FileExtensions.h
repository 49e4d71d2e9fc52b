#pragma once

#include <string>

#include "phrasio/FileFormat.h"

namespace vesk::phrasio {

// File names of the storage forms:
//
//   dialog CAT files  "<name>.cat.xml"        "<name>.cat.bin"
//   visual CATs       "<id>.vcatxml"          "<id>.vcatbin"
//   patterns          "<id>.patternxml"       "<id>.patternbin"
//   type schemas      "<type>.catschema"      "<type>.catschema.bin"
//   pattern schemas   "<name>.patternschema"  "<name>.patternschema.bin"
//
// The tests are true when the path ends in the extension of the form; Either accepts both forms
// of the kind. Xml and Binary stand for the two forms of every kind (so Xml also means the YAML
// form of a schema), as do the schema formats themselves.

bool HasCATExtension(const std::string& path, FileFormat format);
bool HasVisualCATExtension(const std::string& path, FileFormat format);
bool HasSchemaExtension(const std::string& path, FileFormat format);
bool HasPatternSchemaExtension(const std::string& path, FileFormat format);

// The path with the extension of its kind replaced by that of `format` (the extension is added
// when the path has none of the kind). Either leaves the path as it is.
std::string ChangeCATExtension(const std::string& path, FileFormat format);
std::string ChangeVisualCATExtension(const std::string& path, FileFormat format);
std::string ChangePatternExtension(const std::string& path, FileFormat format);
std::string ChangeSchemaExtension(const std::string& path, FileFormat format);
std::string ChangePatternSchemaExtension(const std::string& path, FileFormat format);

// True when the format is a binary one (Binary, BinarySchema, BinaryPatternSchema).
bool IsBinaryFormat(FileFormat format);

}  // namespace vesk::phrasio
