/*
 * Stores containers as directories that carry their own description in a property list, with no
 * index in memory: a query walks the tree and rebuilds objects from that metadata. An object is a
 * snapshot of identity and path, and of the calls here only making live and replacing move its
 * path along. One routine creates both the containers a query makes in place and the temporary
 * ones that are renamed to their live path later. Most operations answer a status, while a query
 * keeps its last failure in the query object.
 */
#include "contorra/contorra.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"
#include "fundra/FKUUID.h"

namespace fs = std::filesystem;

static constexpr const char* kMetadataName = ".com.korvane.contorra.metadata.plist";
// Stands in for an empty persona in paths only; the object and its metadata keep the persona
// empty.
static constexpr const char* kDefaultPersona = "default";

struct container_object_s {
    container_class_t cls = 0;
    std::string identifier;
    std::string persona;  // empty: none
    // Empty in an object built from a serialized reference, which names a container without
    // locating it.
    std::string path;
    bool transient = false;
    // Set for a container that this object's creation made on disk; objects read back by a query
    // have it false.
    bool isNew = false;
};

struct container_query_s {
    uint64_t flags = 0;
    // Without a class a query searches the class directories it finds. That differs from class 0,
    // which is refused.
    std::optional<container_class_t> cls;
    bool transient = false;
    std::vector<std::string> identifiers;
    std::vector<std::string> groupIdentifiers;
    std::string persona;
    // Describes the latest run only, since each run clears it first.
    container_error_t lastError;
};

struct container_error_s {
    uint64_t type = 0;
    int posixErrno = 0;
    std::string path;
};

namespace {

std::string containersRoot() {
    return FKDevicePath("/var/mobile/Containers");
}

// Accepts what can stand as a single path component, because these names are joined into paths. A
// slash or a dot name would lead to another directory, so "../x" is refused, and 255 bytes is the
// usual Linux limit for a file name.
bool validName(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Both ends are included: 1 and 14 pass, 0 and 15 do not.
bool validClass(container_class_t cls) {
    return cls >= 1 && cls <= 14;
}

// For example, class 2 with no persona and the identifier "app.one" gives "2/default/app.one"
// below the containers root. The parts must have been checked before, as nothing is checked here.
std::string livePath(container_class_t cls, const std::string& persona,
                     const std::string& identifier) {
    return containersRoot() + "/" + std::to_string(cls) + "/" +
           (persona.empty() ? std::string(kDefaultPersona) : persona) + "/" + identifier;
}

container_error_t makeError(uint64_t type, int err = 0, std::string path = {}) {
    auto e = std::make_shared<container_error_s>();
    e->type = type;
    e->posixErrno = err;
    e->path = std::move(path);
    return e;
}

// A missing file and one that holds no dictionary both give an empty dictionary, which the callers
// treat as having no metadata.
FKDictionary readMetadata(const std::string& path) {
    FKValue v = FKPropertyListReadFile(path + "/" + kMetadataName);
    return v.isDictionary() ? *v.asDictionary() : FKDictionary{};
}

// Writes the whole file from the object and the given information values, so a caller changing one
// value must pass all the others too. An empty persona is left out, and reading the file back then
// gives an empty persona again.
bool writeMetadata(const container_object_t& o, const FKDictionary& info) {
    FKDictionary d;
    d["Identifier"] = FKValue(o->identifier);
    if (!o->persona.empty()) d["Persona"] = FKValue(o->persona);
    d["ContentClass"] = FKValue(uint64_t(o->cls));
    d["Transient"] = FKValue(o->transient);
    d["Info"] = FKValue(info);
    return FKPropertyListWriteFile(o->path + "/" + kMetadataName, FKValue(d),
                                   FKPropertyListFormat::XML);
}

// Reads the disk on each call, so values stored through another object of the same container are
// seen.
FKDictionary infoOf(const container_object_t& o) {
    FKValue info = FKValue(readMetadata(o->path)).objectForKey("Info");
    return info.isDictionary() ? *info.asDictionary() : FKDictionary{};
}

// Takes the identity from the metadata and not from the directory names. A numeric content class
// is what marks a directory as a container; without it the answer is null, while a missing
// identifier is left empty.
container_object_t objectAt(const std::string& path) {
    FKDictionary meta = readMetadata(path);
    FKValue identifier = FKValue(meta).objectForKey("Identifier");
    FKValue cls = FKValue(meta).objectForKey("ContentClass");
    if (!cls.isNumber()) return nullptr;
    auto o = std::make_shared<container_object_s>();
    o->cls = cls.unsignedIntegerValue();
    if (identifier.isString()) o->identifier = *identifier.asString();
    FKValue persona = FKValue(meta).objectForKey("Persona");
    if (persona.isString()) o->persona = *persona.asString();
    o->transient = FKValue(meta).objectForKey("Transient").boolValue();
    o->path = path;
    return o;
}

// The tables are static, so the returned reference stays valid after the call. A class without an
// entry, such as 1, gets the short list.
const std::vector<std::string>& defaultDirectories(container_class_t cls) {
    static const std::map<container_class_t, std::vector<std::string>> table = {
        {2, {"Documents", "Library", "Library/Caches", "Library/Preferences", "SystemData", "tmp"}},
        {4, {"Documents", "Library", "Library/Caches", "Library/Preferences", "SystemData", "tmp"}},
        {7, {"Library", "Library/Caches", "Library/Preferences"}},
    };
    static const std::vector<std::string> other = {"Library", "Library/Caches", "tmp"};
    auto found = table.find(cls);
    return found == table.end() ? other : found->second;
}

// Directories that already exist are no error and keep their contents, so this serves both new
// containers and the repair of old ones. It stops at the first failure and leaves what it made so
// far.
uint64_t makeStructure(const container_object_t& o) {
    for (const auto& name : defaultDirectories(o->cls)) {
        std::error_code ec;
        fs::create_directories(o->path + "/" + name, ec);
        if (ec) return CONTAINER_ERROR_IO;
    }
    return CONTAINER_SUCCESS;
}

container_object_t createAt(const std::string& path, container_class_t cls,
                            const std::string& identifier, const std::string& persona,
                            bool transient, uint64_t* status) {
    std::error_code ec;
    // The error is not looked at here because a missing parent makes the mkdir that follows fail.
    fs::create_directories(fs::path(path).parent_path(), ec);
    // Unlike create_directories, mkdir fails when the name is taken. When two callers race for the
    // same path, one makes the container and the other gets the exists status.
    if (::mkdir(path.c_str(), 0755) != 0) {
        *status = errno == EEXIST ? CONTAINER_ERROR_EXISTS : CONTAINER_ERROR_IO;
        return nullptr;
    }
    auto o = std::make_shared<container_object_s>();
    o->cls = cls;
    o->identifier = identifier;
    o->persona = persona;
    o->path = path;
    o->transient = transient;
    o->isNew = true;
    // A container without metadata or its directories must not stay behind: its directory would
    // make a later creation at this path fail as already existing.
    if (!writeMetadata(o, {}) || makeStructure(o) != CONTAINER_SUCCESS) {
        fs::remove_all(path, ec);
        *status = CONTAINER_ERROR_IO;
        return nullptr;
    }
    *status = CONTAINER_SUCCESS;
    return o;
}

// Gives real directories only, leaving out symbolic links. A missing directory gives an empty
// list. The sort gives queries a fixed order, which the file system does not promise.
std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory() && !it->is_symlink()) names.push_back(it->path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Copies the fields into a separate object, so a later path change in one is not seen in the
// other.
container_object_t container_copy_object(const container_object_t& object) {
    return object ? std::make_shared<container_object_s>(*object) : nullptr;
}
// Drops this reference only; the object lives on while others hold it.
void container_free_object(container_object_t& object) {
    object.reset();
}
container_class_t container_get_class(const container_object_t& o) {
    return o ? o->cls : 0;
}
const char* container_get_identifier(const container_object_t& o) {
    return o && !o->identifier.empty() ? o->identifier.c_str() : nullptr;
}
const char* container_get_persona_unique_string(const container_object_t& o) {
    return o && !o->persona.empty() ? o->persona.c_str() : nullptr;
}
// The pointer belongs to the object. Making the container live or replacing it assigns a new path,
// so a pointer fetched before that must not be used afterwards.
const char* container_get_path(const container_object_t& o) {
    return o && !o->path.empty() ? o->path.c_str() : nullptr;
}
bool container_is_new(const container_object_t& o) {
    return o && o->isNew;
}
uint64_t container_is_transient(const container_object_t& o, bool* transient) {
    if (!o) return CONTAINER_ERROR_INVALID_ARGUMENT;
    if (transient) *transient = o->transient;
    return CONTAINER_SUCCESS;
}
// Two null objects are not equal. The path counts too, so a temporary container differs from a
// live one of the same identity; the transient and new flags do not count.
bool container_is_equal(const container_object_t& a, const container_object_t& b) {
    return a && b && a->cls == b->cls && a->identifier == b->identifier &&
           a->persona == b->persona && a->path == b->path;
}
std::string container_copy_description(const container_object_t& o) {
    if (!o) return {};
    return "<container class=" + std::to_string(o->cls) + " identifier=" + o->identifier +
           " persona=" + (o->persona.empty() ? std::string("(none)") : o->persona) + ">";
}

// The path is left out, so the bytes stay usable when the container moves. An empty persona is
// written as an empty text, unlike in the metadata, because the reader requires the key.
std::vector<uint8_t> container_serialize_copy_serialized_reference(const container_object_t& o) {
    if (!o) return {};
    FKDictionary d{{"ContentClass", FKValue(uint64_t(o->cls))},
                   {"Identifier", FKValue(o->identifier)},
                   {"Persona", FKValue(o->persona)},
                   {"Transient", FKValue(o->transient)}};
    auto data =
        FKPropertyListSerialization::dataWithPropertyList(FKValue(d), FKPropertyListFormat::Binary);
    return data ? *data : std::vector<uint8_t>{};
}

container_object_t container_create_from_serialized_reference(const uint8_t* bytes, size_t length,
                                                              container_error_t* error) {
    FKValue v =
        bytes ? FKPropertyListSerialization::propertyListWithBytes(bytes, length) : FKValue();
    FKValue cls = v.objectForKey("ContentClass"), id = v.objectForKey("Identifier"),
            persona = v.objectForKey("Persona");
    // The names are checked again because the bytes can hold anything. Null bytes become an empty
    // value, which fails the class test and ends in the same error as malformed ones.
    if (!cls.isNumber() || !id.isString() || !persona.isString() || !validName(*id.asString()) ||
        (!persona.asString()->empty() && !validName(*persona.asString()))) {
        if (error) *error = makeError(CONTAINER_ERROR_INVALID_ARGUMENT);
        return nullptr;
    }
    // The result has no path; a query made from it looks the container up on disk.
    auto o = std::make_shared<container_object_s>();
    o->cls = cls.unsignedIntegerValue();
    o->identifier = *id.asString();
    o->persona = *persona.asString();
    o->transient = v.objectForKey("Transient").boolValue();
    return o;
}

container_query_t container_query_create() {
    return std::make_shared<container_query_s>();
}
// A null object gives the same unrestricted query as container_query_create.
container_query_t container_query_create_from_container(const container_object_t& o) {
    auto q = container_query_create();
    if (o) {
        q->cls = o->cls;
        q->identifiers = {o->identifier};
        q->persona = o->persona;
        q->transient = o->transient;
    }
    return q;
}
// Replaces the flags set before instead of adding to them.
void container_query_operation_set_flags(const container_query_t& q, uint64_t flags) {
    q->flags = flags;
}
void container_query_set_class(const container_query_t& q, container_class_t cls) {
    q->cls = cls;
}
void container_query_set_transient(const container_query_t& q, bool t) {
    q->transient = t;
}
void container_query_set_identifiers(const container_query_t& q,
                                     const std::vector<std::string>& ids) {
    q->identifiers = ids;
}
void container_query_set_group_identifiers(const container_query_t& q,
                                           const std::vector<std::string>& ids) {
    q->groupIdentifiers = ids;
}
void container_query_set_persona_unique_string(const container_query_t& q,
                                               const std::string& persona) {
    q->persona = persona;
}
void container_query_set_include_other_owners(const container_query_t&, bool) {}

// Checks the query, collects all matches, creates a container if asked and needed, and then hands
// out the results. Collecting first means that the block can delete or move containers without
// disturbing the directory walk. No match is still a success.
bool container_query_iterate_results_sync(const container_query_t& q,
                                          const std::function<bool(container_object_t)>& block) {
    q->lastError.reset();
    if (q->cls && !validClass(*q->cls)) {
        q->lastError = makeError(CONTAINER_ERROR_CLASS);
        return false;
    }
    // Both kinds of identifier are looked up in the same way, and a name given twice is delivered
    // twice.
    std::vector<std::string> wanted = q->identifiers;
    wanted.insert(wanted.end(), q->groupIdentifiers.begin(), q->groupIdentifiers.end());
    // One bad name fails the whole query before anything is searched or created.
    for (const auto& id : wanted) {
        if (!validName(id)) {
            q->lastError = makeError(CONTAINER_ERROR_IDENTIFIER);
            return false;
        }
    }
    if (!q->persona.empty() && !validName(q->persona)) {
        q->lastError = makeError(CONTAINER_ERROR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<container_object_t> found;
    std::vector<std::string> classes;
    if (q->cls) {
        classes.push_back(std::to_string(*q->cls));
    } else {
        // This listing also contains ".temporary". Its containers sit one level higher than live
        // ones, so the walk tests their subdirectories, such as Library, which are created without
        // metadata and drop out.
        classes = listDirectory(containersRoot());
    }
    for (const auto& cls : classes) {
        // An empty persona searches all persona directories of the class, although a creation
        // without a persona goes to the default one.
        std::vector<std::string> personas = q->persona.empty()
                                                ? listDirectory(containersRoot() + "/" + cls)
                                                : std::vector<std::string>{q->persona};
        for (const auto& persona : personas) {
            std::string dir = containersRoot() + "/" + cls + "/" + persona;
            // Given names are tried directly as paths, and those that do not exist are skipped
            // below without an error.
            std::vector<std::string> ids = wanted.empty() ? listDirectory(dir) : wanted;
            for (const auto& id : ids) {
                struct stat st;
                std::string path = dir + "/" + id;
                // lstat does not follow links, so a symbolic link to a directory is not taken for
                // a container.
                if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
                // The transient setting is a filter with no value for both: by default transient
                // containers are left out.
                if (auto o = objectAt(path); o && o->transient == q->transient) {
                    found.push_back(o);
                }
            }
        }
    }
    // Creation needs a class and exactly one name; otherwise the query just ends with no results.
    // A container that exists but was filtered out also leads here: with a transient "x" on disk
    // and a query for a non-transient one, mkdir finds the name taken and the query fails with
    // status 22.
    if (found.empty() && (q->flags & CONTAINER_QUERY_FLAG_CREATE) && q->cls && wanted.size() == 1) {
        uint64_t status = 0;
        auto o = createAt(livePath(*q->cls, q->persona, wanted[0]), *q->cls, wanted[0], q->persona,
                          q->transient, &status);
        if (!o) {
            q->lastError = makeError(status);
            return false;
        }
        found.push_back(o);
    }
    // A block that answers false ends the delivery, not the success of the query.
    for (auto& o : found) {
        if (!block(o)) break;
    }
    return true;
}

// Keeps the first result and stops, so with several matches the first in sorted order wins. Null
// means either no match or a failed query; only the failure leaves a last error.
container_object_t container_query_get_single_result(const container_query_t& q) {
    container_object_t result;
    if (!container_query_iterate_results_sync(q, [&](container_object_t o) {
            result = std::move(o);
            return false;
        })) {
        return nullptr;
    }
    return result;
}

container_error_t container_query_get_last_error(const container_query_t& q) {
    return q ? q->lastError : nullptr;
}
void container_query_free(container_query_t& q) {
    q.reset();
}

container_object_t container_create_temporary(container_class_t cls, const char* identifier,
                                              const char* persona, uint64_t* status) {
    // Gives the later writes a target when the caller wants no status.
    uint64_t ignored;
    if (!status) status = &ignored;
    // A null identifier becomes an empty one, which the name check refuses; a null persona means
    // none.
    std::string id = identifier ? identifier : "", p = persona ? persona : "";
    if (!validClass(cls)) {
        *status = CONTAINER_ERROR_CLASS;
        return nullptr;
    }
    if (!validName(id) || (!p.empty() && !validName(p))) {
        *status = CONTAINER_ERROR_IDENTIFIER;
        return nullptr;
    }
    // A fresh UUID keeps temporary containers of the same identifier apart. They lie below the
    // same root as live ones because a rename cannot cross file systems.
    std::string path = containersRoot() + "/.temporary/" + FKUUID::UUID().UUIDString();
    return createAt(path, cls, id, p, false, status);
}

uint64_t container_make_live(const container_object_t& o) {
    if (!o) return CONTAINER_ERROR_INVALID_ARGUMENT;
    std::string live = livePath(o->cls, o->persona, o->identifier);
    std::error_code ec;
    fs::create_directories(fs::path(live).parent_path(), ec);
    // RENAME_NOREPLACE makes the check for an existing container and the move a single step. A
    // plain rename could silently take the place of an empty directory.
    if (::renameat2(AT_FDCWD, o->path.c_str(), AT_FDCWD, live.c_str(), RENAME_NOREPLACE) != 0) {
        return errno == EEXIST ? CONTAINER_ERROR_EXISTS : CONTAINER_ERROR_IO;
    }
    // Changed after the move has succeeded, so after a failure the object still points to the
    // temporary container.
    o->path = live;
    return CONTAINER_SUCCESS;
}

// Keeps the metadata, without which queries would no longer find the container. The default
// directories go too, and container_recreate_structure brings them back.
uint64_t container_delete_all_container_content(const container_object_t& o) {
    if (!o) return CONTAINER_ERROR_INVALID_ARGUMENT;
    std::error_code ec;
    for (fs::directory_iterator it(o->path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == kMetadataName) continue;
        // Kept apart from the error of the walk, which the loop condition tests. The first failed
        // removal ends the call with the remaining entries in place.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        if (rm) return CONTAINER_ERROR_IO;
    }
    return ec ? CONTAINER_ERROR_IO : CONTAINER_SUCCESS;
}

uint64_t container_recreate_structure(const container_object_t& o) {
    return o ? makeStructure(o) : CONTAINER_ERROR_INVALID_ARGUMENT;
}

uint64_t container_regenerate_uuid(const container_object_t& o) {
    return o ? CONTAINER_SUCCESS : CONTAINER_ERROR_INVALID_ARGUMENT;
}

uint64_t container_replace(const container_object_t& existing, const container_object_t& with) {
    if (!existing || !with) return CONTAINER_ERROR_INVALID_ARGUMENT;
    // The exchange swaps both directories in one step, so the existing path is at no moment
    // without a container. The old contents are then at the other path and are removed from there.
    if (::renameat2(AT_FDCWD, with->path.c_str(), AT_FDCWD, existing->path.c_str(),
                    RENAME_EXCHANGE) != 0) {
        return CONTAINER_ERROR_IO;
    }
    // The replacement has already happened, so a failed cleanup does not change the status.
    std::error_code ec;
    fs::remove_all(with->path, ec);
    with->path = existing->path;
    return CONTAINER_SUCCESS;
}

uint64_t container_set_info_value_for_key(const container_object_t& o, const char* key,
                                          const FKValue& value) {
    if (!o || !key || !value.isPropertyList()) return CONTAINER_ERROR_INVALID_ARGUMENT;
    // The stored values are read first because the write replaces the whole set, and the other
    // keys would be lost.
    FKDictionary info = infoOf(o);
    info[key] = value;
    return writeMetadata(o, info) ? CONTAINER_SUCCESS : CONTAINER_ERROR_IO;
}

FKValue container_copy_info_value_for_key(const container_object_t& o, const char* key,
                                          uint64_t* status) {
    FKValue v = o && key ? FKValue(infoOf(o)).objectForKey(key) : FKValue();
    // A null object, a null key and a missing key all end in the no-value status.
    if (status) *status = v.isNone() ? CONTAINER_ERROR_NO_VALUE : CONTAINER_SUCCESS;
    return v;
}

uint64_t container_get_disk_usage(const container_object_t& o, uint64_t* status) {
    uint64_t total = 0;
    std::error_code ec;
    if (!o) {
        if (status) *status = CONTAINER_ERROR_INVALID_ARGUMENT;
        return 0;
    }
    for (fs::recursive_directory_iterator it(o->path, ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat st;
        // Counts allocated space, not file length: st_blocks is in units of 512 bytes, so a
        // one-byte file that occupies 8 blocks adds 4096. Links count themselves and not their
        // targets, and the container's own directory is not included.
        if (::lstat(it->path().c_str(), &st) == 0) total += uint64_t(st.st_blocks) * 512;
    }
    // After a failed walk the sum so far is still returned, so the status tells whether it is
    // complete.
    if (status) *status = ec ? CONTAINER_ERROR_IO : CONTAINER_SUCCESS;
    return total;
}

bool container_operation_delete_reclaim_disk_space(container_error_t* error) {
    std::error_code ec;
    // Removing a missing directory is no error, so having nothing to reclaim is a success.
    fs::remove_all(containersRoot() + "/.deleted", ec);
    if (ec && error) *error = makeError(CONTAINER_ERROR_IO, ec.value());
    return !ec;
}

// Deletes in the given order and skips null entries. The first failure gives null and an error
// with the path, but containers before it are already gone from disk. One whose directory no
// longer exists counts as deleted.
std::shared_ptr<std::vector<container_object_t>> container_operation_delete_array(
    const std::vector<container_object_t>& objects, bool, container_error_t* error) {
    auto deleted = std::make_shared<std::vector<container_object_t>>();
    for (const auto& o : objects) {
        if (!o) continue;
        std::error_code ec;
        fs::remove_all(o->path, ec);
        if (ec) {
            if (error) *error = makeError(CONTAINER_ERROR_IO, ec.value(), o->path);
            return nullptr;
        }
        deleted->push_back(o);
    }
    return deleted;
}

void container_free_array_of_containers(std::shared_ptr<std::vector<container_object_t>>& a) {
    a.reset();
}

// Answers from the fixed table without looking at the disk; the names are relative to a
// container's path.
FKValue container_subdirectories_for_class(container_class_t cls, uint64_t* status) {
    if (!validClass(cls)) {
        if (status) *status = CONTAINER_ERROR_CLASS;
        return FKValue();
    }
    FKArray names;
    for (const auto& n : defaultDirectories(cls)) names.push_back(FKValue(n));
    if (status) *status = CONTAINER_SUCCESS;
    return FKValue(names);
}

// The texts are constants that the caller must not free. An unknown status gives null, which the
// copying function below relies on.
const char* container_get_error_description(uint64_t status) {
    switch (status) {
        case CONTAINER_SUCCESS:
            return "Success";
        case CONTAINER_ERROR_INVALID_ARGUMENT:
            return "Invalid argument";
        case CONTAINER_ERROR_IDENTIFIER:
            return "Invalid or missing identifier";
        case CONTAINER_ERROR_NOT_FOUND:
            return "Container not found";
        case CONTAINER_ERROR_EXISTS:
            return "Container already exists";
        case CONTAINER_ERROR_NO_VALUE:
            return "No value for key";
        case CONTAINER_ERROR_IO:
            return "Input/output error in the container store";
        case CONTAINER_ERROR_CLASS:
            return "Unknown container class";
        default:
            return nullptr;
    }
}

// A null error gives 0, which is none of the status codes, as success is 1.
uint64_t container_error_get_type(const container_error_t& e) {
    return e ? e->type : 0;
}
int container_error_get_posix_errno(const container_error_t& e) {
    return e ? e->posixErrno : 0;
}
const char* container_error_get_path(const container_error_t& e) {
    return e && !e->path.empty() ? e->path.c_str() : nullptr;
}
std::unique_ptr<char[]> container_error_copy_unlocalized_description(const container_error_t& e) {
    if (!e) return nullptr;
    const char* text = container_get_error_description(e->type);
    if (!text) return nullptr;
    // One byte more than the text for its terminator: "Success" has 7 characters and takes 8
    // bytes.
    auto out = std::make_unique<char[]>(strlen(text) + 1);
    memcpy(out.get(), text, strlen(text) + 1);
    return out;
}
void container_error_free(container_error_t& e) {
    e.reset();
}
