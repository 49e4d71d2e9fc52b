// What the framework knows about executables and processes.
#pragma once

#include <string>
#include <vector>

#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

class PXProcessInfo {
  public:
    // The UUIDs of the executable's slices: one, the first 16 bytes of its ELF GNU build-id.
    // Empty when the file cannot be read or carries no build-id.
    static std::vector<FKUUID> copyUUIDsForExecutable(const std::string& path);
    // Drops the in-process copy of the UUID cache (the next px_copy_uuid_cache reads the file).
    static void clearUUIDCache();
    static bool is64bitCapable();
};

// The UUID cache file "/Library/Preferences/com.korvane.plexon.uuidcache.plist" as the framework
// sees it: a dictionary, or nothing when the file is missing or malformed. Kept in process until
// px_force_reset_uuid_cache.
FKValue px_copy_uuid_cache();
void px_force_reset_uuid_cache();
