#pragma once

#include <string>
#include <vector>

#include "phrasio/ObjectSchema.h"
#include "phrasio/UpdatableDir.h"

namespace vesk::phrasio {

class Context;

// Finds type schemas: "<dir>/schema/<type name>.catschema" (or, when there is none, the binary
// form "<type name>.catschema.bin") for each template directory of the context's request
// information, in order. Schemas read once are kept for the process and read
// again when their file changes.
class ObjectRegistry {
  public:
    // The schema of the type; none when no directory has one. A file that cannot be read as a
    // schema still gives a schema, carrying its load errors.
    static ObjectSchemaPtr GetObject(Context& context, const std::string& typeName);
    static ObjectSchemaPtr GetObject(const std::vector<UpdatableDir>& dirs,
                                     const std::string& typeName);
    // The file GetObject reads; empty when none exists or the name is not a valid type name.
    static std::string FindSchemaFile(const std::vector<UpdatableDir>& dirs,
                                      const std::string& typeName);
    // Every schema of the directories, by type name (the first directory that has a name wins).
    static std::vector<ObjectSchemaPtr> GetAllObjects(const std::vector<UpdatableDir>& dirs);

    static void ClearCache();
};

// The types every template knows without a schema.
bool IsBuiltInType(const std::string& typeName);
// A type name: letters, digits, "_", "-" and "." (not first or last), optionally ending in "[]".
bool IsValidTypeName(const std::string& typeName);
// The element type of an array type ("dialog.Location[]" gives "dialog.Location"); the type
// itself otherwise.
std::string ElementType(const std::string& typeName);

// How ResolveType reads its name.
enum class TypeMode {
    TypeName = 0,       // the name is a type name
    ParameterPath = 1,  // the name is a parameter path ("location.city") of the loaded file
};

// Resolves a type name or a parameter path to a type. For a type name: the name when it is a
// built-in type or a schema exists for it (or for its element type). For a parameter path: the
// first segment is a parameter of the context's file, each further segment a property of the
// schema of the type before it; `property` (when given) receives the last one. Empty when the
// name cannot be resolved.
std::string ResolveType(Context& context, const std::string& name, ObjectProperty* property,
                        TypeMode mode);

}  // namespace vesk::phrasio
