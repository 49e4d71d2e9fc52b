#include "PVDPublicDBManager.h"

#include <strings.h>

#include "PVDConstants.h"
#include "PVDDefaultsManager.h"
#include "PVDLogFacility.h"
#include "fundra/FKDate.h"
#include "provisa/ProvisaConstants.h"

std::shared_ptr<PVDPublicDBManager> PVDPublicDBManager::shared() {
    static const auto instance = std::make_shared<PVDPublicDBManager>();
    return instance;
}

bool PVDPublicDBManager::shouldUseCirrak() const {
    FKValue ts =
        PVDDefaultsManager::sharedManager()->objectForDefault(kPublicDBLastRefreshTSDefaultsKey);
    double last = ts.isNumber() ? ts.doubleValue() : 0.0;
    return FKAbsoluteTimeGetCurrent() >= last + PVPublicDatabaseRefreshIntervalInSecs;
}

void PVDPublicDBManager::syncDataWithCirrak(
    std::function<void(std::optional<PVDPublicInfoList>, FKErrorPtr)> completion) {
    if (!completion) {
        os_log_error(PVDLogFacility(), "%s called without a completion", "syncDataWithCirrak");
        return;
    }
    completion(getCachedPublicInfo(), nullptr);
}

std::optional<PVDPublicInfoList> PVDPublicDBManager::getCachedPublicInfo() const {
    FKValue v = PVDDefaultsManager::sharedManager()->objectForDefaultWithCustomClass(
        kPublicDBDataDefaultsKey);
    if (!v.asArray()) return std::nullopt;
    PVDPublicInfoList list;
    for (const auto& e : *v.asArray())
        if (auto info = e.asObject<PVPublicDBInfo>()) list.push_back(std::move(info));
    return list;
}

std::shared_ptr<const PVPublicDBInfo> PVDPublicDBManager::getCachedPublicInfoForBundleID(
    const std::string& bundleID) const {
    auto list = getCachedPublicInfo();
    if (!list) return nullptr;
    for (const auto& info : *list)
        for (const auto& b : info->bundleIDS())
            if (b == bundleID) return info;
    return nullptr;
}

std::shared_ptr<const PVPublicDBInfo> PVDPublicDBManager::getCachedPublicInfoForServiceID(
    const std::string& serviceID) const {
    auto list = getCachedPublicInfo();
    if (!list) return nullptr;
    for (const auto& info : *list)
        if (info->serviceID().size() == serviceID.size() &&
            ::strncasecmp(info->serviceID().c_str(), serviceID.c_str(), serviceID.size()) == 0)
            return info;
    return nullptr;
}

std::shared_ptr<PVPublicDBInfo> PVDPublicDBManager::createPublicDBInfoObjectFromDictionary(
    const FKDictionary& d) {
    auto text = [&](const char* key) {
        auto it = d.find(key);
        return it != d.end() && it->second.asString() ? *it->second.asString() : std::string();
    };
    std::string name = text("MediaServiceName"), id = text(MediaServiceIdentifier);
    auto info = PVPublicDBInfo::initWithServiceName(name, id);
    if (!info) {
        os_log(PVDLogFacility(),
               "Failed to create PVPublicDBInfo object with serviceName %@ service ID: %@", name,
               id);
        return nullptr;
    }
    info->setServiceType(text("MediaServiceType"));
    std::vector<std::string> bundles;
    if (auto it = d.find("MediaServiceBundleIdentifier"); it != d.end()) {
        if (auto* s = it->second.asString()) bundles.push_back(*s);
        if (auto* a = it->second.asArray())
            for (const auto& b : *a)
                if (b.asString()) bundles.push_back(*b.asString());
    }
    info->setBundleIDS(std::move(bundles));
    info->setServiceIconPath(text("MediaServiceIconPath"));
    info->setConfigurationPublicKey(text("MediaServiceConfigurationPublicKey"));
    return info;
}
