// Record system fields read back from a local cache file: rebuilding a record from them.
#include "cirrak/CRRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKData archive{'F', 'K', 'K', 'A', '1'};
    archive.insert(archive.end(), data, data + size);
    if (auto decoder = FKKeyedUnarchiver::initForReadingFromData(archive))
        if (auto record = CRRecord::initWithCoder(*decoder)) (void)record->description();
    return 0;
}
