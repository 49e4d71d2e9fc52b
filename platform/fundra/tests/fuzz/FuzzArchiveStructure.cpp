// Archives read by structure (the replies relmctl prints), and written back.
#include "fundra/FKArchiveStructure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKData archive{'F', 'K', 'K', 'A', '1'};
    archive.insert(archive.end(), data, data + size);
    FKValue structure = FKUnarchivedStructure(archive);
    if (!structure.isNone()) {
        (void)structure.description();
        (void)FKArchivedDataWithStructure(structure);
    }
    return 0;
}
