// The cache store and UUID cache files as the cache manager reads them, and the socket address
// records of cache command 5. The first byte picks the file the rest becomes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PlexauxCacheManager.h"
#include "SocketAddressRecord.h"
#include "fundra/DeviceRoot.h"
#include "fundra/DeviceRootTesting.h"
#include "fundra/FKFileManager.h"
#include "plexon/PXProcessInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FKTemporaryDeviceRoot root("plexaux-fuzz");
    FKData address;
    const char* key = nullptr;
    (void)ParseSocketAddressRecord(data, size, &address, &key);
    if (size == 0) return 0;
    const char* path = data[0] & 1 ? kUUIDCachePath : kCacheStorePath;
    FKWriteFileAtomically(FKDevicePath(path), data + 1, size - 1);
    FKFileManager::defaultManager()->removeItemAtPath(
        FKDevicePath(data[0] & 1 ? kCacheStorePath : kUUIDCachePath));
    px_force_reset_uuid_cache();
    YCPreferencesRef prefs = YCPreferencesCreate("plexaux", kCacheStorePath);
    if (!prefs) return 0;
    auto manager =
        std::make_shared<PlexauxCacheManager>(dispatch_queue_create("fuzz", nullptr), prefs, true);
    dispatch_sync(manager->queue(), [&] {
        relm_object_t read = relm_dictionary_create();
        relm_dictionary_set_uint64(read, kCacheCommandKey, 1);
        manager->handleCacheCommand(read);
        (void)manager->appUUIDsForIdentifier("com.example.app", std::nullopt, true, 0, true);
        manager->pruneAppPaths(relm_dictionary_create());
    });
    return 0;
}
