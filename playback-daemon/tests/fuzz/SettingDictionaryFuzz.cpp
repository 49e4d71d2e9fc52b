// Decodes arbitrary bytes as an archived settings map; decoding must end in a map or nothing.
#include <cstddef>
#include <cstdint>

#include "plavorainterfacekit/PLVServiceSetting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FKData bytes(data, data + size);
    auto map = PLVServiceSetting::settingDictionaryFromData(&bytes);
    if (map) {
        auto again = PLVServiceSetting::archivedDataWithSettingDictionary(*map);
        if (again) (void)PLVServiceSetting::settingDictionaryFromData(&*again);
    }
    return 0;
}
