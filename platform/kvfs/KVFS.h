// The file system's purgeable-space controls: two requests of fsctl, answered from the simulated
// volumes of the device root (KVFSVolumes.h).
#pragma once

#include <cstdint>

inline constexpr int KVFS_PURGEABLE_TYPE_COUNT = 13;

// Read-only request, group 'J', number 70, 208 bytes.
inline constexpr unsigned long KVFSIOC_GET_PURGEABLE_STATS = 0x40D04A46ul;
// Read-write request, group 'J', number 69, 32 bytes.
inline constexpr unsigned long KVFSIOC_PURGE_FILES = 0xC0204A45ul;

// Purge flag: the purge is limited to one purgeable type (kvfs_purge_files::type).
inline constexpr uint32_t KVFS_PURGE_ONE_TYPE = 0x2;

struct kvfs_purgeable_stats {
    uint64_t files[KVFS_PURGEABLE_TYPE_COUNT];  // purgeable files of each type
    uint64_t bytes[KVFS_PURGEABLE_TYPE_COUNT];  // purgeable bytes of each type
};
static_assert(sizeof(kvfs_purgeable_stats) == 208);

struct kvfs_purge_files {
    uint32_t flags;
    uint32_t type;  // only with KVFS_PURGE_ONE_TYPE
    uint8_t reserved[16];
    uint64_t amount;  // in: bytes requested; out: bytes reported as purged
};
static_assert(sizeof(kvfs_purge_files) == 32);

// Sends the request for the volume that holds `path` (a platform path). 0 on success, else -1
// with errno: ENOENT for a path on no volume, ENOTTY for an unknown request, EFAULT for a null
// record, EINVAL for a purgeable type out of range, or the fault the volume is set to give.
int fsctl(const char* path, unsigned long request, void* data, unsigned int options);
