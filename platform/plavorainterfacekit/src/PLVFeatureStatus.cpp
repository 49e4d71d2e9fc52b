/*
 * Answers each feature question by reading that feature's own key from the configuration file on
 * every call; no answer is stored here.
 */
#include "plavorainterfacekit/PLVFeatureStatus.h"

#include "fundra/FKConfigurationFile.h"

bool PLVFeatureStatus::isHomeMediaSettingsEnabled() {
    return FKConfigurationBool("/etc/plavora/features.conf", "home_media_settings");
}

bool PLVFeatureStatus::isMultiPlayerSupported() {
    return FKConfigurationBool("/etc/plavora/features.conf", "multi_player");
}

bool PLVFeatureStatus::isRadioSupportEnabled() {
    return FKConfigurationBool("/etc/plavora/features.conf", "radio_support");
}
