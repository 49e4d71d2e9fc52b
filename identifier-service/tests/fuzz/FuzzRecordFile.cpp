// A record file of the local cache (another process or a damaged disk may have written it):
// decoded with and without a record ID.
#include "cache/CRRecord+SyncState.h"
#include "cache/LGIDCirrakLocalDB.h"
#include "cirrak/CRConstants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CRRecordZoneID zone("LG_IDZone", CRCurrentUserDefaultName);
    static LGIDCirrakLocalDB db("LG_IDSecret", zone, "/nonexistent");
    FKData bytes(data, data + size);
    if (size > 5 && data[0] == '+') {  // also reach the archive's inner layers
        bytes = FKData{'F', 'K', 'K', 'A', '1'};
        bytes.insert(bytes.end(), data + 1, data + size);
    }
    const CRRecordID id("LG_IDAAAAAAAAAAAAAAAAAAAAAAAA", zone);
    for (const CRRecordID* which : {&id, static_cast<const CRRecordID*>(nullptr)}) {
        if (auto record = db.decodeRecordFromData(bytes, which, true)) {
            (void)record->description();
            (void)lg_secretValue(*record);
            (void)LGIDCirrakLocalDB::encodeRecord(*record);
        }
    }
    return 0;
}
