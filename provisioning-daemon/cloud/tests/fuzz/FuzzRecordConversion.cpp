// A cloud record whose fields hold arbitrary values, as a record of another account in the
// shared database may: the input is cut into (key, kind, bytes) triples that fill the record's
// encrypted values; converting it into a service ends in a service or nothing, never in a
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "CRRecord+PVDCloudDataRecord.h"
#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "fundra/DeviceRootTesting.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/ProvisaConstants.h"

namespace {

constexpr const char* kListed = "5E1A0000-0000-4000-8000-000000000001";

const char* const kKeys[] = {MediaServiceIdentifier,
                             PVHomeParticipantHomeIdentifier,
                             PVHomeParticipantHomeUserIdentifier,
                             MediaServiceAccountName,
                             MediaServiceConfigurationURL,
                             MediaServiceUpdateListeningHistory,
                             MediaServiceAuthFatalError,
                             MediaServiceAuthConfiguration,
                             MediaServiceAuthCredential};
const char* const kTypes[] = {"ServiceAccount", "DefaultService", "Placeholder", "Other"};

// One root and a catalogue that lists kListed, made once.
void setUp() {
    // Removed again when the fuzzer exits.
    static FKTemporaryDeviceRoot root("cloud-fuzz");
    (void)root;
    auto info = PVPublicDBInfo::initWithServiceName("Listed", kListed);
    PVDDefaultsManager::sharedManager()->setObjectWithCustomClass(
        FKValue(FKArray{FKValue(std::static_pointer_cast<const FKObject>(info))}),
        kPublicDBDataDefaultsKey);
}

FKValue valueOf(uint8_t kind, const uint8_t* p, size_t n) {
    std::string text(reinterpret_cast<const char*>(p), n);
    switch (kind % 7) {
        case 0:
            return FKValue(text);
        case 1:
            return FKValue(FKData(p, p + n));
        case 2:
            return FKValue(n > 0 && p[0] % 2 == 1);
        case 3:
            return FKValue(static_cast<long long>(n ? p[0] : 0) - 64);
        case 4:
            return FKValue(kListed);  // the catalogue's service, to reach the later fields
        case 5:
            return FKValue(FKArray{FKValue(text)});
        default:
            return FKValue(static_cast<double>(n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    if (size < 1) return 0;
    CRRecordZoneID zone("Z", "__defaultOwner__");
    auto record = createRecordWithName("r", kTypes[data[0] % 4], zone);
    size_t i = 1;
    while (i + 3 <= size) {
        const char* key = kKeys[data[i] % (sizeof kKeys / sizeof kKeys[0])];
        uint8_t kind = data[i + 1];
        size_t n = std::min<size_t>(data[i + 2], size - i - 3);
        setRecordFieldForKey(*record, key, valueOf(kind, data + i + 3, n));
        i += 3 + n;
    }
    if (auto service = createMediaServiceObjectFromRecord(*record)) (void)service->description();
    return 0;
}
