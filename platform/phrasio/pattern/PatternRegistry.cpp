/*
 * Resolves a schema name to a file and serves its parsed form from a process-wide cache keyed by
 * path. GetSchema finds the file, takes its size and modification time, then compares them under
 * the cache lock with the stored entry and parses again only when they differ. The overload with a
 * context runs the same lookup and hands the problems to that context.
 */
#include "phrasio/pattern/PatternRegistry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/pattern/PatternSchemaReader.h"

namespace vesk::phrasio {

namespace {

// Larger files are not schemas; refusing them keeps a stray file from filling memory.
constexpr off_t kMaxSchemaFileSize = 16 * 1024 * 1024;

// One read attempt and the file stamp it belongs to. A failed attempt is kept as well, with a null
// `schema` and its messages, so a broken file is not parsed again until its stamp changes.
struct CachedSchema {
    struct timespec modified {};
    off_t size = 0;
    std::shared_ptr<const PatternSchema> schema;
    std::vector<std::string> errors;
};

// `lock` guards both the entries and the parse counter.
struct SchemaCache {
    std::mutex lock;
    std::map<std::string, CachedSchema> entries;
    unsigned long parses = 0;
};

SchemaCache& Cache() {
    static SchemaCache cache;
    return cache;
}

bool SameStamp(const struct stat& st, const CachedSchema& cached) {
    return st.st_size == cached.size && st.st_mtim.tv_sec == cached.modified.tv_sec &&
           st.st_mtim.tv_nsec == cached.modified.tv_nsec;
}

CachedSchema ParseSchemaFile(const std::string& path, const struct stat& st) {
    CachedSchema entry;
    // The stamp is the one taken before reading: if the file is replaced meanwhile, the next
    // lookup sees a different stamp and reads it again.
    entry.modified = st.st_mtim;
    entry.size = st.st_size;
    // The limit itself is accepted: 16777216 bytes pass, 16777217 do not.
    if (st.st_size > kMaxSchemaFileSize) {
        entry.errors.push_back(path + ": the schema file is too large");
        return entry;
    }
    std::string text;
    if (!ReadFileToString(path, text, kMaxSchemaFileSize)) {
        entry.errors.push_back(path + ": the schema file cannot be read");
        return entry;
    }
    entry.schema = ReadPatternSchemaYaml(text, path, entry.errors);
    return entry;
}

}  // namespace

bool IsValidSchemaName(const std::string& name) {
    return IsSafeFileName(name);
}

std::vector<std::string> GetSchemaSearchPaths() {
    std::vector<std::string> out;
    const char* value = std::getenv("PHRASIO_SCHEMA_PATH");
    if (!value) return out;
    for (const auto& piece : StringSplit(value, ":")) {
        if (!piece.empty()) out.push_back(piece);
    }
    return out;
}

std::string PatternRegistry::FindSchemaFile(const std::vector<UpdatableDir>& templateDirs,
                                            const std::string& name) {
    if (!IsValidSchemaName(name)) return {};
    const std::string file = name + ".patternschema";
    std::vector<std::string> dirs;
    for (const auto& dir : templateDirs) {
        dirs.push_back(JoinPath(dir.path, "schema"));
        dirs.push_back(dir.path);
    }
    for (const auto& dir : GetSchemaSearchPaths()) dirs.push_back(dir);
    for (const auto& dir : dirs) {
        if (dir.empty()) continue;
        std::string candidate = JoinPath(dir, file);
        if (FileExists(candidate)) return candidate;
    }
    return {};
}

std::shared_ptr<const PatternSchema> PatternRegistry::GetSchema(
    const std::vector<UpdatableDir>& templateDirs, const std::string& name,
    std::vector<std::string>* errors) {
    const std::string path = FindSchemaFile(templateDirs, name);
    if (path.empty()) return nullptr;
    struct stat st {};
    // The file can vanish between the lookup and this call; that counts as no schema, without a
    // message.
    if (::stat(path.c_str(), &st) != 0) return nullptr;

    SchemaCache& cache = Cache();
    // Held during the parse too, so threads asking for the same new schema parse it once while the
    // others wait.
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.entries.find(path);
    if (it == cache.entries.end() || !SameStamp(st, it->second)) {
        ++cache.parses;
        // Replacing a stale entry leaves callers that hold the old schema unaffected, since they
        // share its ownership.
        it = cache.entries.insert_or_assign(path, ParseSchemaFile(path, st)).first;
    }
    if (errors) errors->insert(errors->end(), it->second.errors.begin(), it->second.errors.end());
    return it->second.schema;
}

std::shared_ptr<const PatternSchema> PatternRegistry::GetSchema(Context& context,
                                                                const std::string& name) {
    std::vector<std::string> errors;
    auto schema = GetSchema(context.GetRequestInfo().GetTemplateDirs(), name, &errors);
    for (auto& error : errors) context.AddSchemaError(std::move(error));
    return schema;
}

unsigned long PatternRegistry::ParseCount() {
    std::lock_guard<std::mutex> guard(Cache().lock);
    return Cache().parses;
}

// Drops the entries but keeps the parse count.
void PatternRegistry::ClearCache() {
    std::lock_guard<std::mutex> guard(Cache().lock);
    Cache().entries.clear();
}

}  // namespace vesk::phrasio
