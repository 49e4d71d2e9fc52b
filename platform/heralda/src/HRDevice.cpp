/*
 * Answers what kind of device this is by reading the device file anew on each call, and hands out
 * the one shared home manager.
 */
#include "heralda/HRDevice.h"

#include <string>

#include "fundra/DeviceRoot.h"
#include "fundra/FKProcessShared.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "heralda/HRHomeManager.h"

namespace {
constexpr size_t kDeviceFileMaxSize = 64 * 1024;
}

bool HRDevice::isAudioAccessory() {
    auto text = FKReadFileUpTo(FKDevicePath("/etc/heralda/device.json"), kDeviceFileMaxSize);
    FKJsonDocument doc;
    if (!text || doc.Parse(text->c_str(), text->size()).HasParseError() || !doc.IsObject())
        return false;
    auto flag = doc.FindMember("audioAccessory");
    // Only the JSON literal true counts; 1 or "true" answers false, like an unreadable file.
    return flag != doc.MemberEnd() && flag->value.IsBool() && flag->value.GetBool();
}

std::shared_ptr<HRHomeManager> HRHomeManager::shared() {
    static const auto& manager = FKMakeProcessShared<HRHomeManager>();
    return manager;
}
