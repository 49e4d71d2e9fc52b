// Decodes arbitrary bytes as an archived controller, as the relay and driver services do with
// what peers send.
#include <cstddef>
#include <cstdint>

#include "fundra/FKKeyedArchiver.h"
#include "padlink/PKController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PKController::registerClass();
    FKData bytes(data, data + size);
    FKErrorPtr error;
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClass(PKController::kClassName, bytes, &error);
    if (auto c = v.asObject<PKController>()) {
        (void)c->description();
        c->setValue(PKInput::ButtonA, 1.0f);
    }
    return 0;
}
