/*
 * Answers questions about mounted volumes and maps purgeable types to service names and back.
 * Volume queries list the volumes afresh on each call and keep no cache, so two calls in a row can
 * see different states. The type table is the built-in one unless a test has put another in its
 * place; that replacement is process-wide state behind one lock, and lookups work on a copy taken
 * under it.
 */
#include <map>
#include <mutex>

#include "kvfs/KVFSVolumes.h"
#include "reclaimo/Reclaimo.h"
#include "reclaimo/ReclaimoTesting.h"
#include "reclaimo/ReclaimoVolume.h"

namespace {

const std::map<int, std::string>& builtInTypes() {
    static const std::map<int, std::string> types = {
        {0, "com.korvane.reclaimo.kvfs.purgeable"},  {1, "com.korvane.mediastreaming.purgeable"},
        {2, "com.korvane.podcasts.purgeable"},       {3, "com.korvane.photos.purgeable"},
        {4, "com.korvane.softwareupdate.purgeable"},
    };
    return types;
}

std::mutex& typesLock() {
    static std::mutex lock;
    return lock;
}
std::optional<std::map<int, std::string>>& testingTypes() {
    static std::optional<std::map<int, std::string>> types;
    return types;
}
// Returns a copy, so callers can search or iterate after the lock is released while a test
// replaces the table.
std::map<int, std::string> purgeableTypes() {
    std::lock_guard<std::mutex> guard(typesLock());
    return testingTypes() ? *testingTypes() : builtInTypes();
}

}  // namespace

// The string must equal a listed mount point exactly; a path inside the volume gives null here and
// needs volumeWithPath.
std::shared_ptr<ReclaimoVolume> ReclaimoVolume::volumeWithMountpoint(
    const std::string& mountPoint) {
    for (const auto& v : KVFSListVolumes())
        if (v.mountPoint == mountPoint)
            return std::shared_ptr<ReclaimoVolume>(new ReclaimoVolume(v.mountPoint));
    return nullptr;
}

std::shared_ptr<ReclaimoVolume> ReclaimoVolume::volumeWithPath(const std::string& path) {
    auto mount = KVFSMountPointForPath(path);
    if (!mount) return nullptr;
    return std::shared_ptr<ReclaimoVolume>(new ReclaimoVolume(*mount));
}

// UINT64_MAX stands for "not known", both when the volume is no longer listed and when its free
// space is not reported. Callers must not take it for a real amount.
uint64_t ReclaimoVolume::freespace() const {
    for (const auto& v : KVFSListVolumes())
        if (v.mountPoint == mountPoint_) return v.freeSpace.value_or(UINT64_MAX);
    return UINT64_MAX;
}

std::string getRootVolume() {
    for (const auto& v : KVFSListVolumes())
        if (v.root) return v.mountPoint;
    return "/private/var";
}

// Acts as a filter: a listed mount point comes back unchanged, anything else becomes nullopt.
std::optional<std::string> mapVolume(const std::optional<std::string>& volume, int flags) {
    (void)flags;
    if (!volume) return std::nullopt;
    for (const auto& v : KVFSListVolumes())
        if (v.mountPoint == *volume) return v.mountPoint;
    return std::nullopt;
}

std::optional<std::string> evaluateStringProperty(const FKValue& value) {
    if (const std::string* s = value.asString()) return *s;
    return std::nullopt;
}

std::optional<uint64_t> evaluateNumberProperty(const FKValue& value) {
    switch (value.kind()) {
        case FKValueKind::UnsignedInteger:
            return *value.asUInt64();
        case FKValueKind::Integer:
            if (*value.asInt64() < 0) return std::nullopt;
            return uint64_t(*value.asInt64());
        case FKValueKind::Double:
            // Written as a negated comparison so that NaN, for which every ordering comparison is
            // false, is rejected along with negative numbers.
            if (!(*value.asDouble() >= 0)) return std::nullopt;
            return value.unsignedIntegerValue();
        default:
            return std::nullopt;
    }
}

std::optional<std::string> serviceForFSPurgeableType(int type) {
    auto types = purgeableTypes();
    auto it = types.find(type);
    if (it == types.end()) return std::nullopt;
    return it->second;
}

// The map is walked in ascending order, so if two types share a service name the lower number is
// returned.
std::optional<int> fsPurgeableTypeForService(const std::string& service) {
    for (const auto& [type, name] : purgeableTypes())
        if (name == service) return type;
    return std::nullopt;
}

// Groups volumes by their low-space level: two volumes at level "x" give one key "x" with an array
// of two dictionaries. Volumes with an empty level are left out.
FKDictionary lowSpaceVolumes() {
    std::map<std::string, FKArray> levels;
    for (const auto& v : KVFSListVolumes())
        if (!v.lowSpace.empty())
            levels[v.lowSpace].push_back(
                FKValue(FKDictionary{{RECLAIMO_VOLUME, FKValue(v.mountPoint)}}));
    FKDictionary out;
    for (auto& [level, list] : levels) out[level] = FKValue(std::move(list));
    return out;
}

os_log_t RQGetLogHandle(const char* category) {
    return os_log_create("com.korvane.reclaimo", category ? category : "");
}

// Replaces the whole table instead of adding to it. An empty map is still a replacement and makes
// every lookup fail until ReclaimoTestingReset.
void ReclaimoTestingSetPurgeableTypes(std::map<int, std::string> types) {
    std::lock_guard<std::mutex> guard(typesLock());
    testingTypes() = std::move(types);
}

void ReclaimoTestingReset() {
    std::lock_guard<std::mutex> guard(typesLock());
    testingTypes().reset();
}
