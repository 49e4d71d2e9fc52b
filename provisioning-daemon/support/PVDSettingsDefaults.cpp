#include "PVDSettingsDefaults.h"

#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

std::shared_ptr<PVDSettingsDefaults> PVDSettingsDefaults::settingsDefaults() {
    static dispatch_once_t once;
    static std::shared_ptr<PVDSettingsDefaults> shared;
    dispatch_once(&once, [] { shared = std::make_shared<PVDSettingsDefaults>(); });
    return shared;
}

PVDSettingsDefaults::PVDSettingsDefaults()
    : settings_(FKUserDefaults::initWithSuiteName(kProvisaSettingsDomain)) {}
