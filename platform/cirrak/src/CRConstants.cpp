/*
 * Holds the fixed strings that errors, records, zones and notifications share across the library,
 * and turns numeric scopes and account statuses into words for text output. Numbers outside the
 * known cases become "Unknown", so callers can append the result to a string without a null check.
 */
#include "cirrak/CRConstants.h"

const char* const CRErrorDomain = "CRErrorDomain";
// CRMakePartialFailure stores the per-item errors under this key and CRPartialErrorsOf looks them
// up by it, so both sides must keep using the same constant.
const char* const CRPartialErrorsByItemIDKey = "CRPartialErrors";
const char* const CRErrorRetryAfterKey = "CRErrorRetryAfter";
const char* const CRRecordChangedErrorServerRecordKey = "CRServerRecord";
const char* const CRRecordZoneDefaultName = "_defaultZone";
const char* const CRCurrentUserDefaultName = "__defaultOwner__";
// CRRecord::initWithCoder compares against this name and CRRecordTypeShare together to decide
// whether to rebuild a CRShare.
const char* const CRRecordNameZoneWideShare = "cirrak.zoneshare";
const char* const CRRecordTypeShare = "cirrak.share";
const char* const CRAccountChangedNotification = "CRAccountChangedNotification";
const char* const CRIdentityUpdateNotification = "CRIdentityUpdateNotification";
const char* const CRPushTopicPrefix = "com.korvane.skelra-container.";

const char* CRDatabaseScopeString(int64_t scope) {
    switch (scope) {
        case CRDatabaseScopePublic:
            return "Public";
        case CRDatabaseScopePrivate:
            return "Private";
        case CRDatabaseScopeShared:
            return "Shared";
        default:
            return "Unknown";
    }
}

const char* CRStringFromAccountStatus(int64_t status) {
    switch (status) {
        case CRAccountStatusCouldNotDetermine:
            return "CouldNotDetermine";
        case CRAccountStatusAvailable:
            return "Available";
        case CRAccountStatusRestricted:
            return "Restricted";
        case CRAccountStatusNoAccount:
            return "NoAccount";
        case CRAccountStatusTemporarilyUnavailable:
            return "TemporarilyUnavailable";
        default:
            return "Unknown";
    }
}
