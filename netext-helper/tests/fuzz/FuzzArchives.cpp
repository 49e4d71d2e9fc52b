// Configuration archives (the store's) and hotspot request archives (a client's "AddParameter").
#include <cstddef>
#include <cstdint>

#include "fundra/FKKeyedArchiver.h"
#include "plexon/PXConfiguration.h"
#include "plexon/PXHotspotConfiguration.h"

// Feeds one input to two independent decoders, first as a configuration archive and then as a
// keyed archive that may hold a hotspot configuration. Only objects that decode are described or
// validated; other inputs simply end with 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKData bytes(data, data + size);
    if (auto c = PXConfiguration::unarchive(bytes)) (void)c->description();
    PXHotspotConfiguration::registerCoding();
    if (auto unarchiver = FKKeyedUnarchiver::initForReadingFromData(bytes)) {
        auto h =
            unarchiver->decodeObjectOfClass("PXHotspotConfiguration", "PXHotspotConfigurationKey")
                .asObject<PXHotspotConfiguration>();
        if (h) (void)h->validate();
    }
    return 0;
}
