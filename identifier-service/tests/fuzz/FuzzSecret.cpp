// A secret as a client reads it back from a reply.
#include "fundra/FKKeyedArchiver.h"
#include "model/LGIDSecret.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LGIDSecret::registerCoding();
    FKData archive{'F', 'K', 'K', 'A', '1'};
    archive.insert(archive.end(), data, data + size);
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClass("LGIDSecret", archive);
    if (auto secret = v.asObject<LGIDSecret>()) (void)secret->description();
    return 0;
}
