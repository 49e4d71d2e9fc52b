// The intents host's decoder of intents in their JSON form: any input gives an intent or an
// error, and a decoded intent prints and re-encodes its parts without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "purposa/PUAnnouncementIntents.h"
#include "purposa/PUJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto intent = purposa::json::decodeIntent(
        std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!intent) return 0;
    (void)intent->description();
    if (auto send = std::dynamic_pointer_cast<const PUSendAnnouncementIntent>(intent)) {
        if (send->recipients)
            for (const auto& f : *send->recipients) (void)purposa::json::encodeHomeFilter(*f);
    }
    return 0;
}
