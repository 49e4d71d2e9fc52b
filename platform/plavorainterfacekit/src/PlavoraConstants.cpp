/*
 * Defines the strings shared across the interface kit: preference keys, service, entitlement and
 * notification names, configuration server parts and analytics event types.
 */
#include "plavorainterfacekit/PlavoraConstants.h"

const char* const kPlavoraDefaultsDomain = "com.korvane.plavorad";

const char* const kConfigurationServerOverrideOption = "ConfigurationServerOverride";
const char* const kConfigurationServerEnvironmentOverrideOption =
    "ConfigurationServerEnvironmentOverride";
const char* const kOverrideSessionAuthHeader = "OverrideSessionAuthHeader";
const char* const kAllowExplicitContentDomvarSettingDefaultsKey = "AllowExplicitContentSetting";
const char* const kUpdateListeningHistoryDomvarSettingDefaultsKey = "UpdateListeningHistorySetting";

// Used both to register the class for coding and to allow it when unarchiving, so the two uses
// stay in agreement.
const char* const kPLVServiceSettingClassName = "PLVServiceSetting";

// Has the same text as kPlavoraDefaultsDomain but names the Mach service that the listener
// registers.
const char* const kPlavoraInterfaceServiceName = "com.korvane.plavorad";
const char* const kPLVServerOverrideEntitlement = "com.korvane.plavorad.server-override";

const char* const kPLVLaunchEventNotification = "com.korvane.plavora.launch";
const char* const kPLVVaxtraSetPlayBackQueueInvokedNotification =
    "com.korvane.vaxtra.setplaybackqueue.invoked";
const char* const kKorvaneLanguageChangedNotification = "com.korvane.language.changed";

const char* const kDefaultConfigurationURLString =
    "https://configuration.plavora.korvane.com/v2/configuration";
// The prefix ends in a hyphen and the suffix starts with a dot, so text put between them needs no
// separators.
const char* const kPLVConfigurationServerHostPrefix = "configuration-";
const char* const kPLVConfigurationServerHostSuffix = ".plavora.korvane.com";
const char* const kPLVDefaultSampleQueueIdentifier = "default-sample";
const char* const kPLVConfigurationFetchTimeoutDefaultsKey = "ConfigurationFetchTimeout";

// Some values differ from their constants' names, such as "TSTypePlayback" for PlaybackStarted, so
// use the constants instead of retyping the strings.
const char* const kPLVInterfaceAnalyticsDataRequestTSTypeStartTime = "Start";
const char* const kPLVInterfaceAnalyticsDataRequestTSTypePreProcess = "TSTypePreProcess";
const char* const kPLVInterfaceAnalyticsDataRequestTSTypeServerCall = "TSTypeServerCall";
const char* const kPLVInterfaceAnalyticsDataRequestTSTypePostProcess = "TSTypePostProcess";
const char* const kPLVInterfaceAnalyticsDataRequestTSTypePlaybackStarted = "TSTypePlayback";
const char* const kPLVInterfaceAnalyticsDataRequestTSTypeSuccessEnd = "End";
