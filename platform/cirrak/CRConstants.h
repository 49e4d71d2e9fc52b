// Constants of the cloud database framework: database scopes, environments, account states,
// error codes and user-info keys, reserved names and notification names.
#pragma once

#include <cstdint>

// ---- Databases and containers ----------------------------------------------------------------

enum CRDatabaseScope : int64_t {
    CRDatabaseScopePublic = 1,
    CRDatabaseScopePrivate = 2,
    CRDatabaseScopeShared = 3,
};
// "Public", "Private", "Shared" or "Unknown".
const char* CRDatabaseScopeString(int64_t scope);

enum CRContainerEnvironment : int64_t {
    CRContainerEnvironmentProduction = 1,
    CRContainerEnvironmentSandbox = 2,
};

enum CRAccountStatus : int64_t {
    CRAccountStatusCouldNotDetermine = 0,
    CRAccountStatusAvailable = 1,
    CRAccountStatusRestricted = 2,
    CRAccountStatusNoAccount = 3,
    CRAccountStatusTemporarilyUnavailable = 4,
};
// "CouldNotDetermine", "Available", "Restricted", "NoAccount", "TemporarilyUnavailable".
const char* CRStringFromAccountStatus(int64_t status);

// ---- Errors ----------------------------------------------------------------------------------

extern const char* const CRErrorDomain;  // "CRErrorDomain"

enum CRErrorCode : int64_t {
    CRErrorInternalError = 1,
    CRErrorPartialFailure = 2,
    CRErrorNetworkUnavailable = 3,
    CRErrorNetworkFailure = 4,
    CRErrorServiceUnavailable = 6,
    CRErrorRequestRateLimited = 7,
    CRErrorNotAuthenticated = 9,
    CRErrorPermissionFailure = 10,
    CRErrorUnknownItem = 11,
    CRErrorInvalidArguments = 12,
    CRErrorServerRecordChanged = 14,
    CRErrorServerRejectedRequest = 15,
    CRErrorChangeTokenExpired = 21,
    CRErrorBatchRequestFailed = 22,
    CRErrorZoneNotFound = 26,
    CRErrorUserDeletedZone = 28,
    CRErrorTooManyParticipants = 29,
    CRErrorMissingDugrelIdentity = 112,
    CRErrorBackgroundActivityNotContinue = 130,
    CRErrorBackgroundTaskDeferred = 131,
};

// User-info keys of cloud errors.
extern const char* const CRPartialErrorsByItemIDKey;           // a CRPartialErrors object
extern const char* const CRErrorRetryAfterKey;                 // seconds (double)
extern const char* const CRRecordChangedErrorServerRecordKey;  // the server's CRRecord

// ---- Reserved names --------------------------------------------------------------------------

extern const char* const CRRecordZoneDefaultName;    // "_defaultZone"
extern const char* const CRCurrentUserDefaultName;   // "__defaultOwner__"
extern const char* const CRRecordNameZoneWideShare;  // "cirrak.zoneshare"
extern const char* const CRRecordTypeShare;          // "cirrak.share"

// ---- Notifications (FKNotificationCenter::defaultCenter) ---------------------------------------

extern const char* const CRAccountChangedNotification;  // "CRAccountChangedNotification"
extern const char* const CRIdentityUpdateNotification;  // "CRIdentityUpdateNotification"

// Prefix of the push topic of a container's subscriptions; the signing identifier of the
// subscribing program follows it.
extern const char* const CRPushTopicPrefix;  // "com.korvane.skelra-container."
