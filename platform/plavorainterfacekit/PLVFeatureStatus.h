// Feature flags of the cloud-media-services frameworks, from the device root's
// "/etc/plavora/features.conf" ("key = value"; booleans 1/0, yes/no, true/false, on/off):
//   home_media_settings   isHomeMediaSettingsEnabled (default off)
//   multi_player          isMultiPlayerSupported (default off)
//   radio_support         isRadioSupportEnabled (default off)
#pragma once

class PLVFeatureStatus {
  public:
    static bool isHomeMediaSettingsEnabled();
    static bool isMultiPlayerSupported();
    static bool isRadioSupportEnabled();
};
