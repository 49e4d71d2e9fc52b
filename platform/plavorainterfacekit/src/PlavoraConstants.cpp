#include "plavorainterfacekit/PlavoraConstants.h"

const char* const kPlavoraDefaultsDomain = "com.korvane.plavorad";

const char* const kConfigurationServerOverrideOption = "ConfigurationServerOverride";
const char* const kConfigurationServerEnvironmentOverrideOption =
    "ConfigurationServerEnvironmentOverride";
const char* const kOverrideSessionAuthHeader = "OverrideSessionAuthHeader";
const char* const kAllowExplicitContentDomvarSettingDefaultsKey = "AllowExplicitContentSetting";
const char* const kUpdateListeningHistoryDomvarSettingDefaultsKey = "UpdateListeningHistorySetting";

const char* const kPLVServiceSettingClassName = "PLVServiceSetting";
