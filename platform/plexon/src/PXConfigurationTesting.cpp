/*
 * Writes configurations to the plexon preferences plist and reads them back. The seeding function
 * stores two dictionaries keyed by the same UUID string: the archives, and a SHA-256 digest of
 * each archive. The reader uses the archives alone and doesn't compare the digests.
 */
#include "plexon/PXConfigurationTesting.h"

#include "Digest.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"

bool PXTestingSeedConfigurations(const PXConfigurations& configurations) {
    FKDictionary configs, props;
    for (const auto& c : configurations) {
        auto archive = c->archive();
        // One configuration that can't be archived ends the call before the write, so the existing
        // plist stays as it was.
        if (!archive) return false;
        FKData digest = plexon_internal::sha256(*archive);
        configs[c->identifier.UUIDString()] = FKValue(*archive);
        props[c->identifier.UUIDString()] =
            FKValue(FKDictionary{{PXConfigurationIndexSignatureKey, FKValue(std::move(digest))}});
    }
    FKDictionary root{{"Configurations", FKValue(std::move(configs))},
                      {PXConfigurationIndexPropertiesKey, FKValue(std::move(props))}};
    return FKPropertyListWriteFile(FKDevicePath("/Library/Preferences/com.korvane.plexon.plist"),
                                   FKValue(std::move(root)), FKPropertyListFormat::Binary);
}

PXConfigurations PXTestingReadConfigurations() {
    FKValue root =
        FKPropertyListReadFile(FKDevicePath("/Library/Preferences/com.korvane.plexon.plist"));
    PXConfigurations out;
    // Entries that aren't data, or that don't unarchive, are skipped, so the result may be shorter
    // than the stored dictionary.
    if (const FKDictionary* d = root.objectForKey("Configurations").asDictionary())
        for (const auto& [id, archive] : *d)
            if (archive.isData())
                if (auto c = PXConfiguration::unarchive(*archive.asData())) out.push_back(c);
    return out;
}
