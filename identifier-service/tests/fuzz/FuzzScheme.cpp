// A scheme as a client sends it: the archive decoded with the scheme class allowed, then every
// derived value the service computes from it.
#include "fundra/FKKeyedArchiver.h"
#include "model/LGIDScheme.h"
#include "model/LGIDSpan.h"
#include "store/LGIDCirrakStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LGIDScheme::registerCoding();
    FKData archive{'F', 'K', 'K', 'A', '1'};
    archive.insert(archive.end(), data, data + size);
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClasses({"LGIDScheme", FKArrayClassName}, archive);
    auto schemes = v.asArray() ? *v.asArray() : FKArray{v};
    for (const auto& e : schemes) {
        auto scheme = e.asObject<LGIDScheme>();
        if (!scheme) continue;
        (void)scheme->description();
        (void)scheme->storagePoolSize();
        (void)scheme->maxFutureTimeInterval();
        auto ref = LGIDCirrakStore::referenceRecordIDForScheme(*scheme, 31);
        LGIDSpan span = LGIDSpan::spanForScheme(*scheme, FKDate(1e9), FKDate(0));
        (void)LGIDCirrakStore::spanRecordIDForScheme(*scheme, ref, span.serialNumber);
    }
    return 0;
}
