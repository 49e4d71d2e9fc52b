/*
 * Maps type names to schema files and keeps the parsed schemas in one process-wide map from path
 * to result, guarded by a mutex. Lookups go through the directories in order and try the YAML form
 * before the binary one within each, so a binary schema in an earlier directory wins over a YAML
 * one in a later directory. LoadCached does the reading for GetObject and GetAllObjects and reuses
 * an entry only while the file's modification time and size still match. ResolveType builds on
 * GetObject, either to confirm that a type exists or to step from property to property along a
 * path.
 */
#include "phrasio/ObjectRegistry.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>

#include "phrasio/Context.h"
#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TypeSchema.h"
#include "phrasio/TypeSchemaBinary.h"

namespace vesk::phrasio {

namespace {

constexpr const char* kSchemaDir = "schema";
constexpr const char* kSchemaExtension = ".catschema";
constexpr const char* kBinarySchemaExtension = ".catschema.bin";
// Bounds the walk along a parameter path.
constexpr size_t kMaxPathSegments = 64;

// A schema with the file stamp it was read under; the file counts as changed when its time, down
// to the nanosecond, or its size differs.
struct CachedObject {
    struct timespec modified {};
    off_t size = 0;
    ObjectSchemaPtr schema;
};

struct ObjectCache {
    std::mutex lock;
    std::map<std::string, CachedObject> entries;
};

ObjectCache& Cache() {
    static ObjectCache cache;
    return cache;
}

// Gives null when no regular file is at the path, so a deleted file stops being found even while
// its entry is still in the map.
ObjectSchemaPtr LoadCached(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    ObjectCache& cache = Cache();
    {
        // The lock ends with this block and the file is read without it: two threads may read the
        // same file at once, and the later store replaces the earlier.
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.entries.find(path);
        if (it != cache.entries.end() && it->second.size == st.st_size &&
            it->second.modified.tv_sec == st.st_mtim.tv_sec &&
            it->second.modified.tv_nsec == st.st_mtim.tv_nsec) {
            return it->second.schema;
        }
    }
    ObjectSchemaPtr schema;
    if (StringEndsWith(path, kBinarySchemaExtension)) {
        std::string data;
        // This text stands when the read itself fails, since ReadTypeSchemaBinary, which is given
        // the string to fill, is then not reached.
        std::string error = "the schema file cannot be read";
        if (ReadFileToString(path, data, kMaxTypeSchemaFileSize)) {
            schema = ReadTypeSchemaBinary(data, path, &error);
        }
        if (!schema) {
            auto broken = std::make_shared<ObjectSchema>();
            broken->SetFullPath(path);
            // Cutting the whole suffix turns "dialog.Location.catschema.bin" into
            // "dialog.Location".
            broken->SetName(BaseName(path).substr(
                0, BaseName(path).size() - std::string(kBinarySchemaExtension).size()));
            broken->AddLoadError(error);
            schema = broken;
        }
    } else {
        Context scratch;
        schema = ParseCATSchemaYAML(scratch, path);
    }
    std::lock_guard<std::mutex> guard(cache.lock);
    // The stamp was taken before the read, so a change made meanwhile normally shows as a mismatch
    // at the next call and the file is read again.
    cache.entries[path] = CachedObject{st.st_mtim, st.st_size, schema};
    return schema;
}

}  // namespace

bool IsBuiltInType(const std::string& typeName) {
    static const std::set<std::string> kBuiltIn{"string",  "number", "integer",
                                                "boolean", "object", "dialog.Object"};
    return kBuiltIn.count(ElementType(typeName)) != 0;
}

// At most one "[]" is accepted: "a[][]" is cut to "a[]", whose brackets fail the loop, and "[]"
// alone leaves an empty name. No slash passes, so a path built from a valid name stays inside the
// schema directory.
bool IsValidTypeName(const std::string& typeName) {
    std::string name = typeName;
    if (StringEndsWith(name, "[]")) name.resize(name.size() - 2);
    if (name.empty() || name.size() > 255 || name.front() == '.' || name.back() == '.')
        return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return name.find("..") == std::string::npos;
}

std::string ElementType(const std::string& typeName) {
    if (StringEndsWith(typeName, "[]")) return typeName.substr(0, typeName.size() - 2);
    return typeName;
}

std::string ObjectRegistry::FindSchemaFile(const std::vector<UpdatableDir>& dirs,
                                           const std::string& typeName) {
    if (!IsValidTypeName(typeName) || StringEndsWith(typeName, "[]")) return {};
    for (const auto& dir : dirs) {
        const std::string base = JoinPath(JoinPath(dir.path, kSchemaDir), typeName);
        for (const char* extension : {kSchemaExtension, kBinarySchemaExtension}) {
            if (FileExists(base + extension)) return base + extension;
        }
    }
    return {};
}

ObjectSchemaPtr ObjectRegistry::GetObject(const std::vector<UpdatableDir>& dirs,
                                          const std::string& typeName) {
    // Array names give null here, so callers strip them with ElementType first, as ResolveType
    // does.
    if (!IsValidTypeName(typeName) || StringEndsWith(typeName, "[]")) return nullptr;
    for (const auto& dir : dirs) {
        // LoadCached tells a missing file from a present one with its one stat. The YAML form
        // comes before the binary one.
        const std::string base = JoinPath(JoinPath(dir.path, kSchemaDir), typeName);
        for (const char* extension : {kSchemaExtension, kBinarySchemaExtension}) {
            if (ObjectSchemaPtr schema = LoadCached(base + extension)) return schema;
        }
    }
    return nullptr;
}

ObjectSchemaPtr ObjectRegistry::GetObject(Context& context, const std::string& typeName) {
    return GetObject(context.GetRequestInfo().GetTemplateDirs(), typeName);
}

std::vector<ObjectSchemaPtr> ObjectRegistry::GetAllObjects(const std::vector<UpdatableDir>& dirs) {
    std::map<std::string, ObjectSchemaPtr> byName;
    for (const auto& dir : dirs) {
        const std::string schemaDir = JoinPath(dir.path, kSchemaDir);
        // YAML forms first, so that they win over binary forms of the same type.
        std::vector<std::string> entries;
        for (const auto& entry : ListDir(schemaDir)) {
            if (HasExtension(entry, "catschema")) entries.push_back(entry);
        }
        for (const auto& entry : ListDir(schemaDir)) {
            if (HasExtension(entry, "catschema.bin")) entries.push_back(entry);
        }
        for (const auto& entry : entries) {
            std::string name = HasExtension(entry, "catschema")
                                   ? RemoveExtension(entry)
                                   : RemoveExtension(RemoveExtension(entry));
            // The first entry that loads claims the name; one that gives no schema leaves it open
            // for a later form or directory.
            if (byName.count(name) || !IsValidTypeName(name)) continue;
            if (ObjectSchemaPtr schema = LoadCached(JoinPath(schemaDir, entry))) {
                byName.emplace(name, schema);
            }
        }
    }
    std::vector<ObjectSchemaPtr> out;
    for (auto& [name, schema] : byName) out.push_back(schema);
    return out;
}

void ObjectRegistry::ClearCache() {
    ObjectCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.entries.clear();
}

std::string ResolveType(Context& context, const std::string& name, ObjectProperty* property,
                        TypeMode mode) {
    if (mode == TypeMode::TypeName) {
        if (!IsValidTypeName(name)) return {};
        if (IsBuiltInType(name)) return name;
        // For "dialog.Location[]" the schema of "dialog.Location" is looked up, but the name is
        // returned with its brackets.
        return ObjectRegistry::GetObject(context, ElementType(name)) ? name : std::string();
    }
    const std::vector<std::string> segments = StringSplit(name, ".");
    const auto& file = context.GetFile();
    if (!file || segments.empty() || segments.size() > kMaxPathSegments) return {};
    const ObjectProperty* current = file->FindParameter(segments[0]);
    ObjectSchemaPtr holder;
    for (size_t i = 1; current && i < segments.size(); ++i) {
        // For "location.city", the type of the parameter `location` leads to its schema, where
        // `city` is then looked up. ElementType lets a path step through an array into its
        // elements; a type without a schema ends the walk with an empty result.
        holder = ObjectRegistry::GetObject(context, ElementType(current->GetType()));
        current = holder ? holder->FindProperty(context, segments[i]) : nullptr;
    }
    if (!current) return {};
    if (property) *property = *current;
    return current->GetType();
}

}  // namespace vesk::phrasio
