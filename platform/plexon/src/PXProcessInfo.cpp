/*
 * Reads build UUIDs from ELF executables and keeps a lazily loaded, mutex-guarded copy of the UUID
 * cache plist. The copy stays in memory until a reset, after which the next request reads the file
 * again.
 */
#include "plexon/PXProcessInfo.h"

#include <mutex>

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"
#include "libproc/ElfBuildId.h"

namespace {
constexpr const char* kUUIDCachePath = "/Library/Preferences/com.korvane.plexon.uuidcache.plist";

struct CachedCopy {
    std::mutex mutex;
    bool loaded = false;
    FKValue value;
};
CachedCopy& cachedCopy() {
    // Never destroyed: a client's queue may still reset the copy while the process exits.
    static CachedCopy* const c = new CachedCopy();
    return *c;
}
}  // namespace

std::vector<FKUUID> PXProcessInfo::copyUUIDsForExecutable(const std::string& path) {
    FKUUID::Bytes bytes{};
    // A file without a readable build UUID gives an empty vector; otherwise there is exactly one
    // element.
    if (!proc_elf_build_uuid(path.c_str(), bytes.data())) return {};
    return {FKUUID(bytes)};
}

void PXProcessInfo::clearUUIDCache() {
    px_force_reset_uuid_cache();
}

bool PXProcessInfo::is64bitCapable() {
    return sizeof(void*) == 8;
}

FKValue px_copy_uuid_cache() {
    CachedCopy& c = cachedCopy();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!c.loaded) {
        FKValue v = FKPropertyListReadFile(FKDevicePath(kUUIDCachePath));
        // A missing or malformed file is remembered as an empty value, so it isn't read again
        // until px_force_reset_uuid_cache() clears the flag.
        c.value = v.isDictionary() ? v : FKValue();
        c.loaded = true;
    }
    return c.value;
}

void px_force_reset_uuid_cache() {
    CachedCopy& c = cachedCopy();
    std::lock_guard<std::mutex> guard(c.mutex);
    c.loaded = false;
    c.value = FKValue();
}
