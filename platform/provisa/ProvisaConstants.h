// Constants of the media-service set-up framework: preference-suite names, platform preference
// keys and the class names under which its value classes travel in keyed archives.
#pragma once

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
