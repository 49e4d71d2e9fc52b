// Preference keys of provisad and the other constants the daemon exports to its components.
#pragma once

// Own suite, or the developer suite while testing profiles are installed.
extern const char* const kPrivateDatabaseKeyData;             // "privateDatabaseData"
extern const char* const kSharedDatabaseKeyData;              // "sharedDatabaseData"
extern const char* const kPrivateDatabaseChangesKey;          // "privateDatabaseChangesKey"
extern const char* const kSharedDatabaseChangesKey;           // "sharedDatabaseChangesKey"
extern const char* const kPrivateDatabaseKeyRefreshTokens;    // "privateDatabaseKeyRefreshTokens"
extern const char* const kSharedDatabaseKeyRefreshTokens;     // "sharedDatabaseKeyRefreshTokens"
extern const char* const kUserIDToRecordZoneIDMap;            // "kUserIDToRecordZoneIDMap"
extern const char* const kPublicDBDataDefaultsKey;            // "publicDBData"
extern const char* const kPublicDBChangeTokenMapDefaultsKey;  // "publicDBChangeTokenMap"
extern const char* const kPublicDBLastRefreshTSDefaultsKey;   // "publicDBLastRefreshTS"
extern const char* const klastDataRefresh;                    // "lastDataRefresh"
extern const char* const klastHomeRefreshed;                  // "homesRefreshed"
// Joined with the home ID string by kCRShareErrorRetryCountKeyFormat.
extern const char* const kCRShareErrorRetryCountIdentifier;  // "CRShareErrorRetryCount"
extern const char* const kCRShareErrorRetryCountKeyFormat;   // "%@_%@"
extern const char* const kMigratorVersionDefaultsKey;        // "version"
extern const char* const kCRAccountSupportsDugrelKey;        // "CRAccountSupportsDugrel"
// Names no key that the daemon reads or writes.
extern const char* const
    kRecordZoneIDToRecordLastFetchTSMap;  // "RecordZoneIDToRecordLastFetchTSMap"

// Developer suite only, whichever suite is active.
extern const char* const kDeveloperProfiles;                  // "developerProfileCount"
extern const char* const kDeveloperProfileLoadedDefaultsKey;  // "developerProfileLoaded"

// Settings suite (PVDSettingsDefaults).
extern const char* const kAccessoryOwnerUserIDKey;            // "AccessoryOwnerHomeUserID"
extern const char* const kAccessoryHomeIDKey;                 // "AccessoryHomeIDKey"
extern const char* const kAccessoryUsersInAccessoryHomeKey;   // "AccessoryUsersInAccessoryHome"
extern const char* const kAccessoryPrimaryUserHomeUserIDKey;  // "AccessoryPrimaryUserHomeUserID"
extern const char* const kAccessoryPrimaryUserTypeKey;        // "AccessoryPrimaryUserType"
extern const char* const kHomeAllowMelvraAccountUserIDMap;    // "HomeAllowMelvraAccountUserIDMap"
extern const char* const kHomeAllowExplicitContentUserIDMap;  // "HomeAllowExplicitContentUserIDMap"
extern const char* const
    kHomeUpdateListeningHistoryUserIDMap;  // "HomeUpdateListeningHistoryUserIDMap"
extern const char* const
    kCurrentAccessoryUserSettingIdentifierKey;               // "CurrentAccessoryIdentifierKey"
extern const char* const kEndpointPrimaryUserHomeUserIDKey;  // "EndpointPrimaryUser"
