// The simulated volumes: one property-list file below the device root,
// "/var/db/kvfs/volumes.plist", a dictionary from mount point to the volume's description:
//
//   FreeSpace        integer   free bytes (absent: the volume cannot tell)
//   Root             boolean   the root data volume
//   LowSpace         string    the low-space level the volume is at (absent: not low)
//   PurgeableFiles   array     13 integers: purgeable files of type 0 to 12
//   PurgeableBytes   array     13 integers: purgeable bytes of type 0 to 12
//   PurgeReported    integer   what a purge reports as purged (absent: the request, at most
//                              the purgeable bytes it may take)
//   PurgeFreed       integer   what a purge really frees (absent: what it reports)
//   StatsError       integer   errno the statistics request fails with
//   PurgeError       integer   errno the purge request fails with
//   Purges           array     journal of purge requests: Flags, Type, Requested, Reported,
//                              Freed
//
// Every change is made under an exclusive lock of "volumes.plist.lock" and replaces the file
// atomically, so processes and tests share it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKValue.h"

struct KVFSVolumeInfo {
    std::string mountPoint;
    std::optional<uint64_t> freeSpace;
    bool root = false;
    std::string lowSpace;  // "" when not low
};

// The table's path below the device root.
std::string KVFSVolumeTablePath();
// Every volume of the table, in mount-point order.
std::vector<KVFSVolumeInfo> KVFSListVolumes();
// The mount point of the volume that holds the platform path (the longest mount point that is
// the path or a directory above it), or nothing.
std::optional<std::string> KVFSMountPointForPath(const std::string& path);

// Runs `change` on the table under the lock and writes the result back when it answers true.
// False when the table cannot be read or written.
bool KVFSUpdateVolumeTable(const std::function<bool(FKDictionary& table)>& change);
// The table as it is now (empty when there is none).
FKDictionary KVFSReadVolumeTable();
