// Constants of the media-service set-up framework: preference-suite names, platform preference
// keys and the class names under which its value classes travel in keyed archives.
#pragma once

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

// ---- the public service catalogue ----

// The public container of the catalogue and the zone of its public database that holds one
// record per service.
extern const char* const kProvisaPublicCirrakContainerIdentifier;
extern const char* const PVPublicInfoRecordZoneName;
// The daily scheduled activity that refreshes the catalogue.
extern const char* const kBackgroundActivityPublicDatabaseRefreshTaskIdentifier;
// The system notification posted when the services changed.
extern const char* const kProvisaServicesChanged;
