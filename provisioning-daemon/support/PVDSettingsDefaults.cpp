/*
 * Opens the settings suite in the constructor and shares one instance through settingsDefaults();
 * a separately built instance opens the suite itself.
 */
#include "PVDSettingsDefaults.h"

#include "fundra/FKProcessShared.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

std::shared_ptr<PVDSettingsDefaults> PVDSettingsDefaults::settingsDefaults() {
    static const auto& shared = FKMakeProcessShared<PVDSettingsDefaults>();
    return shared;
}

PVDSettingsDefaults::PVDSettingsDefaults()
    : settings_(FKUserDefaults::initWithSuiteName(kProvisaSettingsDomain)) {}
