/*
 * Maps fixed tracking-domain resource paths to device paths, returning one only if stat() succeeds
 * at that moment; a caller must still handle a later failure to open it.
 */
#include "plexon/PXResources.h"

#include <sys/stat.h>

#include "fundra/DeviceRoot.h"

namespace {

std::optional<std::string> existing(const char* platformPath) {
    std::string path = FKDevicePath(platformPath);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> PXResourcesCopyAppTrackingDomainsPath() {
    return existing(kPXAppTrackingDomainsPath);
}

std::optional<std::string> PXResourcesCopyTestAppTrackingDomainsPath() {
    return existing(kPXTestAppTrackingDomainsPath);
}
