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

// The playback interface's service (PlavoraInterfaceProtocol).
extern const char* const kPlavoraInterfaceServiceName;  // "com.korvane.plavorad"
// Right (boolean true) a peer needs to redirect the configuration requests.
extern const char* const kPLVServerOverrideEntitlement;  // "com.korvane.plavorad.server-override"

// Launch events of the playback daemon: the stream and the event names logged on it.
extern const char* const kPLVLaunchEventNotification;  // "com.korvane.plavora.launch"
extern const char* const kPLVVaxtraSetPlayBackQueueInvokedNotification;
extern const char* const kKorvaneLanguageChangedNotification;

// Configuration server: the default endpoint, and the host prefix and suffix of an
// environment's endpoint ("https://<prefix><environment><suffix>/v2/configuration").
extern const char* const kDefaultConfigurationURLString;
extern const char* const kPLVConfigurationServerHostPrefix;  // "configuration-"
extern const char* const kPLVConfigurationServerHostSuffix;  // ".plavora.korvane.com"
// Queue identifier of sample playback when none is given.
extern const char* const kPLVDefaultSampleQueueIdentifier;  // "default-sample"
// Seconds a playback set-up waits for the service configuration (suite key; default 10).
extern const char* const kPLVConfigurationFetchTimeoutDefaultsKey;  // "ConfigurationFetchTimeout"
inline constexpr double kPLVDefaultConfigurationFetchTimeout = 10;

// Analytics event types of a playback request.
extern const char* const kPLVInterfaceAnalyticsDataRequestTSTypeStartTime;    // "Start"
extern const char* const kPLVInterfaceAnalyticsDataRequestTSTypePreProcess;   // "TSTypePreProcess"
extern const char* const kPLVInterfaceAnalyticsDataRequestTSTypeServerCall;   // "TSTypeServerCall"
extern const char* const kPLVInterfaceAnalyticsDataRequestTSTypePostProcess;  // "TSTypePostProcess"
extern const char* const
    kPLVInterfaceAnalyticsDataRequestTSTypePlaybackStarted;                  // "TSTypePlayback"
extern const char* const kPLVInterfaceAnalyticsDataRequestTSTypeSuccessEnd;  // "End"
