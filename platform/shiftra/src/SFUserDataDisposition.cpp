/*
 * Reads and writes the disposition as a small JSON fixture below the current device root. Nothing
 * is cached: each read opens the file again, so a value stored by the testing setter is seen by
 * the next call.
 */
#include "shiftra/SFUserDataDisposition.h"

#include <limits>
#include <string>

#include "fundra/DeviceRoot.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "shiftra/ShiftraTesting.h"

namespace {
std::string fixturePath() {
    return FKDevicePath("/etc/shiftra/disposition.json");
}
}  // namespace

uint32_t SFGetUserDataDisposition() {
    auto text = FKReadFileUpTo(fixturePath(), 4096);
    if (!text) return 0;
    FKJsonDocument doc;
    doc.Parse(text->data(), text->size());
    if (doc.HasParseError() || !doc.IsObject()) return 0;
    auto d = doc.FindMember("disposition");
    // Without the range check 4294967297 would be cut to 1 by the cast below and pass for an erase
    // install.
    if (d == doc.MemberEnd() || !d->value.IsUint64() ||
        d->value.GetUint64() > std::numeric_limits<uint32_t>::max())
        return 0;
    return static_cast<uint32_t>(d->value.GetUint64());
}

void SFTestingSetUserDataDisposition(uint32_t disposition) {
    const std::string json = "{\"disposition\": " + std::to_string(disposition) + "}";
    FKWriteFileAtomically(fixturePath(), json.data(), json.size());
}
