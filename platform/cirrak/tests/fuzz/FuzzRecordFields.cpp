// Stored record fields (rows of the shared cloud file): the field archive decoder.
#include "cirrak/server/Server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKData archive{'F', 'K', 'K', 'A', '1'};
    archive.insert(archive.end(), data, data + size);
    if (auto fields = cirrak::decodeFields(archive))
        for (auto& [key, value] : *fields) (void)value.description();
    (void)cirrak::decodeFields(FKData(data, data + size));
    return 0;
}
