// Volumes of the device (the simulated volumes of kvfs/KVFSVolumes.h) and the helpers that read
// requests: the root volume, the volume a request names, typed request values, the mapping
// between purgeable types and service names, and the volumes that are low on space.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKValue.h"
#include "system/Log.h"

class ReclaimoVolume {
  public:
    // The volume mounted at the path, or null when no volume is.
    static std::shared_ptr<ReclaimoVolume> volumeWithMountpoint(const std::string& mountPoint);
    // The volume that holds the path, or null.
    static std::shared_ptr<ReclaimoVolume> volumeWithPath(const std::string& path);

    const std::string& mountPoint() const { return mountPoint_; }
    // Free bytes now; all ones when the volume cannot tell.
    uint64_t freespace() const;
    std::string description() const { return mountPoint_; }

  private:
    explicit ReclaimoVolume(std::string mountPoint) : mountPoint_(std::move(mountPoint)) {}
    std::string mountPoint_;
};

// The root data volume's mount point (the volume marked Root, else "/private/var").
std::string getRootVolume();
// The mount point that a request's volume text names, or nothing. Only the mount points of the
// volume table are accepted, never another path. flags: reserved, 0.
std::optional<std::string> mapVolume(const std::optional<std::string>& volume, int flags);

// A request value as a string, or nothing when absent or of another kind.
std::optional<std::string> evaluateStringProperty(const FKValue& value);
// A request value as a number of bytes, or nothing when absent, not a number or negative.
std::optional<uint64_t> evaluateNumberProperty(const FKValue& value);

// The service whose space a purgeable type holds, and back; nothing when there is none.
std::optional<std::string> serviceForFSPurgeableType(int type);
std::optional<int> fsPurgeableTypeForService(const std::string& service);

// The volumes low on space: level name to a list of volume maps, each with RECLAIMO_VOLUME.
FKDictionary lowSpaceVolumes();

// The cache-deletion framework's log handle for a category (subsystem "com.korvane.reclaimo").
os_log_t RQGetLogHandle(const char* category);
