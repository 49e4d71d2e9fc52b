#include "heralda/HRDevice.h"

#include <rapidjson/document.h>

#include <fstream>
#include <string>

#include "fundra/DeviceRoot.h"
#include "heralda/HRHomeManager.h"

namespace {
constexpr size_t kDeviceFileMaxSize = 64 * 1024;
}

bool HRDevice::isAudioAccessory() {
    std::ifstream in(FKDevicePath("/etc/heralda/device.json"), std::ios::binary);
    if (!in) return false;
    std::string text(kDeviceFileMaxSize + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    rapidjson::Document doc;
    if (text.size() > kDeviceFileMaxSize || doc.Parse(text.c_str()).HasParseError() ||
        !doc.IsObject())
        return false;
    auto flag = doc.FindMember("audioAccessory");
    return flag != doc.MemberEnd() && flag->value.IsBool() && flag->value.GetBool();
}

std::shared_ptr<HRHomeManager> HRHomeManager::shared() {
    static const auto manager = std::make_shared<HRHomeManager>();
    return manager;
}
