// Constants of the media-service set-up framework: preference-suite names, platform preference
// keys and the class names under which its value classes travel in keyed archives.
#pragma once

#include <cstddef>
#include <cstdint>

// Preference suites of the provisioning daemon.
extern const char* const kProvisaUserDefaultsDomain;           // the daemon's own suite
extern const char* const kProvisaDeveloperUserDefaultsDomain;  // used while testing profiles exist
extern const char* const kProvisaSettingsDomain;               // home settings caches

// Override of the first-party music subscription status: an array of home user ID strings, or a
// one-element array holding kOverrideKorvaneMusicSubscriptionStatusAllUsers.
extern const char* const kOverrideKorvaneMusicSubscriptionStatus;
extern const char* const kOverrideKorvaneMusicSubscriptionStatusAllUsers;

// The last media request for a service that was not configured, and the keys of its dictionary.
extern const char* const kMissedServiceRequestKey;
extern const char* const kMissedServiceRequestServiceKey;
extern const char* const kMissedServiceRequestTimeLastRequestedKey;
extern const char* const kMissedServiceRequestDateLastRequestedKey;

// Keyed-archive class names of the framework's value classes.
extern const char* const kMediaServiceClassName;     // "MediaService"
extern const char* const kPVDDefaultsInfoClassName;  // "PVDDefaultsInfo"
extern const char* const kPVPublicDBInfoClassName;   // "PVPublicDBInfo"

// Registers the keyed-archive coding of the framework's value classes. Idempotent and
// thread-safe; call it before the first archive holding them is read.
void ProvisaRegisterSecureCodingClasses();

// ---- the request server ----

// The named service of the set-up framework's request server, served by the provisioning daemon.
extern const char* const kProvisaServerServiceName;  // "com.korvane.provisa.server"
// The right a peer of the request server must hold, as the boolean true.
extern const char* const kProvisaClientEntitlement;  // "com.korvane.private.provisa.client"

// ---- errors ----

extern const char* const PVErrorDomain;             // "PVErrorDomain"
extern const char* const PVUserInfoErrorStringKey;  // "PVUserInfoErrorStringKey"
enum : int64_t {
    PVErrorUnknown = 0,
    PVErrorInvalidArgument = 1,
    PVErrorNotAvailable = 2,
    PVErrorNoMatchingZone = 3,     // no zone of the home user, and none was made
    PVErrorCacheUpdateFailed = 7,  // the local record cache could not take a change; also a
                                   // service missing from the public catalogue
};
// Errors of the set-up framework's own waits on the cloud database.
extern const char* const PVCirrakErrorDomain;  // "PVCirrakErrorDomain"
enum : int64_t {
    PVCirrakErrorTimedOut = 10,  // a bounded wait for the cloud database ran out
};

// ---- home settings ----

// Key paths of a user's home settings.
extern const char* const
    allowMelvraAccountSettingsKeyPath;  // "root.mediaServices.allowMelvraAccount"
extern const char* const
    allowExplicitContentSettingsKeyPath;  // "root.mediaServices.allowExplicitContent"

// ---- start-up, coalescer and activities ----

extern const double PVMinDelayInSecForSchedulingCoalescerTask;        // 5 s
extern const double PVMaxDelayInSecsForSchedulingCoalescerTask;       // 30 s
extern const unsigned long PVMaxWaitInSecondsForFetchDataFromCirrak;  // 10 s
extern const double PVPublicDatabaseRefreshIntervalInSecs;            // 24 h
extern const char* const kBackgroundActivityDataRefreshTaskIdentifier;
extern const char* const kBackgroundActivityUserShareRetryTaskIdentifier;

// System notifications delivered on the event stream "com.korvane.tidingd.matching".
extern const char* const kHomeMultiUserStatusChangedNotification;
extern const char* const kHomeUserCloudShareChangedNotification;

// ---- testing profiles ----

// Domains of testing-profile defaults payloads contain this text.
extern const char* const
    kProvisaTestingProfileDefaultsIdentifier;  // "com.korvane.provisa.developer"
// Key of a profile dictionary that holds its service ID.
extern const char* const MediaServiceIdentifier;  // "MediaServiceIdentifier"

// ---- access user info of record operations ----

extern const char* const kCRDatabaseAccessUserInfoHomeIDKey;
extern const char* const kCRDatabaseAccessUserInfoHomeUserIDKey;

// ---- service resolution ----

// Record types of the daemon's cached service records.
extern const char* const PVServiceAccountRecordType;  // an account of one service
extern const char* const PVDefaultServiceRecordType;  // a user's default-service record
// Apps a voice request may name that need no account of the home.
extern const char* const kPodcastsBundleIdentifier;
extern const char* const kKorvaneMusicBundleIdentifier;
// The cloud-media app: its requests resolve from the now-playing facts of the media route.
extern const char* const kPlavoraBundleIdentifier;
// The first-party music service: its catalogue service ID and its application name.
extern const char* const kKorvaneMusicServiceIdentifier;
extern const char* const kKorvaneMusicApplicationIdentifier;
// Catalogue apps never offered as services of other providers (a null-terminated list).
extern const char* const kExcludedBundleIDs[];
// Longest wait, in seconds, for a store account's music subscription status.
extern const double PVMelvraCloudSubscriptionStatusMaxTimeOut;

// ---- cloud records ----------------------------------------------------------------------------
//
// The record layout the provisioning daemon keeps in each home user's record zone. Every field
// lives in the record's encrypted values.
//
// | constant                                | value                                 |
// |-----------------------------------------|---------------------------------------|
// | PVServiceAccountRecordType              | "ServiceAccount"                      |
// | PVDefaultServiceRecordType              | "DefaultService"                      |
// | PVDefaultServiceRecordName              | "DefaultServiceRecord"                |
// | PVPlaceholderRecordType                 | "Placeholder"                         |
// | PVPlaceholderRecordName                 | "PlaceholderRecord"                   |
// | PVHomeParticipantHomeIdentifier         | "HomeParticipantHomeIdentifier"       |
// | PVHomeParticipantHomeUserIdentifier     | "HomeParticipantHomeUserIdentifier"   |
// | MediaServiceIdentifier                  | "MediaServiceIdentifier"              |
// | MediaServiceAccountName                 | "MediaServiceAccountName"             |
// | MediaServiceConfigurationURL            | "MediaServiceConfigurationURL"        |
// | MediaServiceUpdateListeningHistory      | "MediaServiceUpdateListeningHistory"  |
// | MediaServiceAuthFatalError              | "MediaServiceAuthFatalError"          |
// | MediaServiceAuthConfiguration           | "MediaServiceAuthConfiguration"       |
// | MediaServiceAuthCredential              | "MediaServiceAuthCredential"          |
// | kProvisaCirrakContainerIdentifier       | "iCloud.com.korvane.provisad"         |
// | kProvisaPublicCirrakContainerIdentifier | "iCloud.com.korvane.provisad.public"  |
// | kProvisaServicesChanged                 | "com.korvane.provisa.servicesChanged" |
// | PVMaxWaitInSecondsForFetchDataFromCirrak| 10 (seconds)                          |
extern const char* const PVDefaultServiceRecordName;
extern const char* const PVPlaceholderRecordType;
extern const char* const PVPlaceholderRecordName;
extern const char* const PVHomeParticipantHomeIdentifier;
extern const char* const PVHomeParticipantHomeUserIdentifier;
extern const char* const MediaServiceAccountName;
extern const char* const MediaServiceConfigurationURL;
extern const char* const MediaServiceUpdateListeningHistory;
extern const char* const MediaServiceAuthFatalError;
extern const char* const MediaServiceAuthConfiguration;
extern const char* const MediaServiceAuthCredential;

// The daemon's private cloud container and the container of the public service catalogue.
extern const char* const kProvisaCirrakContainerIdentifier;
extern const char* const kProvisaPublicCirrakContainerIdentifier;

// System notification posted when the services of the local record cache changed.
extern const char* const kProvisaServicesChanged;

// ---- analytics --------------------------------------------------------------------------------

// Event names sent through AnalyticsSendEvent.
extern const char* const kPVServiceEventName;              // "com.korvane.provisa.serviceEvent"
extern const char* const kPVServiceRequestLapseEventName;  // "com.korvane.provisa.requestLapse"

// ---- auth objects -----------------------------------------------------------------------------

// Longest auth data (archive or documented form) the auth classes read.
inline constexpr size_t PVMaxAuthDataBytes = 16 * 1024;
// ---- requests, icons ----

// The keep-alive transaction held while a service is being added.
extern const char* const kAddServiceTransactionIdentifier;  // "com.korvane.provisad.addService"
// Longest wait, in seconds, for a service icon's download.
extern const unsigned long PVMaxWaitTimeForServiceIconDownload;  // 10 s
// Identifier of the initial caching of service icons.
extern const char* const
    kProvisaInitialImageCachingIdentifierKey;  // "com.korvane.provisad.imageCaching"

// ---- the public service catalogue ----

// The zone of the public catalogue container's public database that holds one record per
// service, and the daily scheduled activity that refreshes the catalogue.
extern const char* const PVPublicInfoRecordZoneName;
extern const char* const kBackgroundActivityPublicDatabaseRefreshTaskIdentifier;
