// Constants of the cloud-media-services frameworks that the playback daemon uses: its preference
// suite and the keys stored in it.
#pragma once

extern const char* const kPlavoraDefaultsDomain;  // "com.korvane.plavorad"

extern const char* const kConfigurationServerOverrideOption;
extern const char* const kConfigurationServerEnvironmentOverrideOption;
extern const char* const kOverrideSessionAuthHeader;
extern const char* const kAllowExplicitContentDomvarSettingDefaultsKey;
extern const char* const kUpdateListeningHistoryDomvarSettingDefaultsKey;

// Keyed-archive class name of PLVServiceSetting.
extern const char* const kPLVServiceSettingClassName;  // "PLVServiceSetting"
