/*
 * Defines the fixed strings that serve as keys, plus one format for building a key. A constant
 * pointer like these has internal linkage in C++ unless an extern declaration is seen first, so
 * including the header matters for linking. The text often differs from the constant's name:
 * renaming a constant leaves the key alone, while editing its text makes values stored under the
 * old text unreachable.
 */
#include "PVDConstants.h"

const char* const kPrivateDatabaseKeyData = "privateDatabaseData";
const char* const kSharedDatabaseKeyData = "sharedDatabaseData";
const char* const kPrivateDatabaseChangesKey = "privateDatabaseChangesKey";
const char* const kSharedDatabaseChangesKey = "sharedDatabaseChangesKey";
const char* const kPrivateDatabaseKeyRefreshTokens = "privateDatabaseKeyRefreshTokens";
const char* const kSharedDatabaseKeyRefreshTokens = "sharedDatabaseKeyRefreshTokens";
// The leading k is part of the text here, unlike in the neighbouring keys.
const char* const kUserIDToRecordZoneIDMap = "kUserIDToRecordZoneIDMap";
const char* const kPublicDBDataDefaultsKey = "publicDBData";
const char* const kPublicDBChangeTokenMapDefaultsKey = "publicDBChangeTokenMap";
const char* const kPublicDBLastRefreshTSDefaultsKey = "publicDBLastRefreshTS";
const char* const klastDataRefresh = "lastDataRefresh";
// The text is not a shortened form of the constant's name, so search for both when tracing this
// key.
const char* const klastHomeRefreshed = "homesRefreshed";
const char* const kCRShareErrorRetryCountIdentifier = "CRShareErrorRetryCount";
// Takes two object arguments and joins them with an underscore: "a" and "b" give "a_b", and
// swapping them gives a different key.
const char* const kCRShareErrorRetryCountKeyFormat = "%@_%@";
// A very general word, so nothing else kept in the same store may use "version" as its key.
const char* const kMigratorVersionDefaultsKey = "version";
const char* const kCRAccountSupportsDugrelKey = "CRAccountSupportsDugrel";
const char* const kRecordZoneIDToRecordLastFetchTSMap = "RecordZoneIDToRecordLastFetchTSMap";

const char* const kDeveloperProfiles = "developerProfileCount";
const char* const kDeveloperProfileLoadedDefaultsKey = "developerProfileLoaded";

const char* const kAccessoryOwnerUserIDKey = "AccessoryOwnerHomeUserID";
const char* const kAccessoryHomeIDKey = "AccessoryHomeIDKey";
const char* const kAccessoryUsersInAccessoryHomeKey = "AccessoryUsersInAccessoryHome";
const char* const kAccessoryPrimaryUserHomeUserIDKey = "AccessoryPrimaryUserHomeUserID";
const char* const kAccessoryPrimaryUserTypeKey = "AccessoryPrimaryUserType";
const char* const kHomeAllowMelvraAccountUserIDMap = "HomeAllowMelvraAccountUserIDMap";
const char* const kHomeAllowExplicitContentUserIDMap = "HomeAllowExplicitContentUserIDMap";
const char* const kHomeUpdateListeningHistoryUserIDMap = "HomeUpdateListeningHistoryUserIDMap";
const char* const kCurrentAccessoryUserSettingIdentifierKey = "CurrentAccessoryIdentifierKey";
const char* const kEndpointPrimaryUserHomeUserIDKey = "EndpointPrimaryUser";
