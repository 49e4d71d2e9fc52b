/*
 * Defines the shared names, keys and time limits, and registers the archivable classes under their
 * names. The constants are initialised from literals at compile time, so other static initialisers
 * may read them. A namespace-scope const is internal to its file unless declared extern
 * beforehand, which is why the header has to be included here. Most of these strings are matched
 * as text, so a misspelt one still compiles and simply fails to match.
 */
#include "provisa/ProvisaConstants.h"

#include <mutex>

#include "fundra/FKKeyedArchiver.h"
#include "provisa/MediaService.h"
#include "provisa/PLVAuthentication.h"
#include "provisa/PVDDefaultsInfo.h"
#include "provisa/PVPublicDBInfo.h"
#include "provisa/PVServiceResolutionInfo.h"
#include "provisa/PVServiceUpdateOptions.h"
#include "provisa/PVSetupBundle.h"

const char* const kProvisaUserDefaultsDomain = "com.korvane.provisa";
// Extends the domain above with a suffix, so code that matches by prefix would catch this one and
// the settings domain too.
const char* const kProvisaDeveloperUserDefaultsDomain = "com.korvane.provisa.developer";
const char* const kProvisaSettingsDomain = "com.korvane.provisa.settings";

const char* const kOverrideKorvaneMusicSubscriptionStatus =
    "OverrideKorvaneMusicSubscriptionStatus";
const char* const kOverrideKorvaneMusicSubscriptionStatusAllUsers = "AllUsers";

const char* const kMissedServiceRequestKey = "MissedServiceRequest";
const char* const kMissedServiceRequestServiceKey = "MissedServiceRequestService";
// This key and the next differ only in Time and Date; they are separate entries and not
// interchangeable.
const char* const kMissedServiceRequestTimeLastRequestedKey =
    "MissedServiceRequestTimeLastRequested";
const char* const kMissedServiceRequestDateLastRequestedKey =
    "MissedServiceRequestDateLastRequested";

// These three names serve both for registration below and in lists of allowed classes, such as the
// one in PVServiceUpdatedInterface. Using the constant in both places keeps them from drifting
// apart.
const char* const kMediaServiceClassName = "MediaService";
const char* const kPVDDefaultsInfoClassName = "PVDDefaultsInfo";
const char* const kPVPublicDBInfoClassName = "PVPublicDBInfo";

// Ties class names to C++ types for the archiver. It may be called repeatedly and from several
// threads, so code about to use an archive or interface can call it without checking first. A new
// archivable class that is looked up by name needs its own line here.
void ProvisaRegisterSecureCodingClasses() {
    static std::once_flag once;
    // Concurrent callers wait until the first has finished, so none goes on with a half-filled
    // registry. If the lambda throws, the flag stays unset and the next call tries again. Nothing
    // inside may call this function, as re-entering the same flag can deadlock.
    std::call_once(once, [] {
        PLVRegisterAuthenticationClasses();
        FKRegisterSecureCodingClass<MediaService>(kMediaServiceClassName);
        FKRegisterSecureCodingClass<PVDDefaultsInfo>(kPVDDefaultsInfoClassName);
        FKRegisterSecureCodingClass<PVPublicDBInfo>(kPVPublicDBInfoClassName);
        FKRegisterSecureCodingClass<PVServiceAppInfo>(PVServiceAppInfo::kClassName);
        FKRegisterSecureCodingClass<PVUserAccountInfo>(PVUserAccountInfo::kClassName);
        FKRegisterSecureCodingClass<PVServiceResolutionInfo>(PVServiceResolutionInfo::kClassName);
        FKRegisterSecureCodingClass<PVSetupBundle>(PVSetupBundle::kClassName);
        FKRegisterSecureCodingClass<PVServiceUpdateOptions>(PVServiceUpdateOptions::kClassName);
    });
}

const char* const kProvisaServerServiceName = "com.korvane.provisa.server";
const char* const kProvisaClientEntitlement = "com.korvane.private.provisa.client";

// The fixture in ProvisaAuthTests writes this domain out as text, so a change here has to be
// repeated there.
const char* const PVErrorDomain = "PVErrorDomain";
const char* const PVUserInfoErrorStringKey = "PVUserInfoErrorStringKey";
const char* const PVCirrakErrorDomain = "PVCirrakErrorDomain";

// Dotted paths: both settings sit under root.mediaServices and differ only in the last step.
const char* const allowMelvraAccountSettingsKeyPath = "root.mediaServices.allowMelvraAccount";
const char* const allowExplicitContentSettingsKeyPath = "root.mediaServices.allowExplicitContent";

// The two delays are doubles, while the fetch wait after them is an unsigned long. Dividing that
// one by an integer truncates: 10 / 4 is 2, not 2.5.
const double PVMinDelayInSecForSchedulingCoalescerTask = 5.0;
const double PVMaxDelayInSecsForSchedulingCoalescerTask = 30.0;
const unsigned long PVMaxWaitInSecondsForFetchDataFromCirrak = 10;
// 24 × 3600 = 86400 seconds, one day.
const double PVPublicDatabaseRefreshIntervalInSecs = 24.0 * 3600.0;
const char* const kBackgroundActivityDataRefreshTaskIdentifier =
    "com.korvane.provisad.dataRefreshTask";
const char* const kBackgroundActivityUserShareRetryTaskIdentifier =
    "com.korvane.provisad.userShareRetryTask";

// These two carry a different prefix from the other names here, so they must not be rewritten
// along with the provisa ones.
const char* const kHomeMultiUserStatusChangedNotification =
    "com.korvane.domvar.HomeMultiUserStatusChanged";
const char* const kHomeUserCloudShareChangedNotification =
    "com.korvane.domvar.HomeUserCloudShareChanged";

// Same text as kProvisaDeveloperUserDefaultsDomain, written out a second time; changing one leaves
// the other behind.
const char* const kProvisaTestingProfileDefaultsIdentifier = "com.korvane.provisa.developer";
const char* const MediaServiceIdentifier = "MediaServiceIdentifier";

const char* const kCRDatabaseAccessUserInfoHomeIDKey = "CRDatabaseAccessUserInfoHomeID";
const char* const kCRDatabaseAccessUserInfoHomeUserIDKey = "CRDatabaseAccessUserInfoHomeUserID";

const char* const PVServiceAccountRecordType = "ServiceAccount";
const char* const PVDefaultServiceRecordType = "DefaultService";
const char* const kPodcastsBundleIdentifier = "com.korvane.podcasts";
const char* const kKorvaneMusicBundleIdentifier = "com.korvane.music";
const char* const kPlavoraBundleIdentifier = "com.korvane.plavora";
// Has the text form of a UUID, unlike the application identifier after it, which is a plain word.
const char* const kKorvaneMusicServiceIdentifier = "6F2C0D5A-4B8E-4E11-9C3A-2E7B5D1F0A01";
const char* const kKorvaneMusicApplicationIdentifier = "Music";
// Ends in nullptr, so a loop can run until the null without knowing the length; new entries go
// before it. The two IDs repeat the music and podcasts constants above as literals and do not
// follow a change to them.
const char* const kExcludedBundleIDs[] = {"com.korvane.music", "com.korvane.podcasts", nullptr};
const double PVMelvraCloudSubscriptionStatusMaxTimeOut = 5.0;

const char* const PVDefaultServiceRecordName = "DefaultServiceRecord";
const char* const PVPlaceholderRecordType = "Placeholder";
const char* const PVPlaceholderRecordName = "PlaceholderRecord";
const char* const PVHomeParticipantHomeIdentifier = "HomeParticipantHomeIdentifier";
const char* const PVHomeParticipantHomeUserIdentifier = "HomeParticipantHomeUserIdentifier";
const char* const MediaServiceAccountName = "MediaServiceAccountName";
const char* const MediaServiceConfigurationURL = "MediaServiceConfigurationURL";
const char* const MediaServiceUpdateListeningHistory = "MediaServiceUpdateListeningHistory";
const char* const MediaServiceAuthFatalError = "MediaServiceAuthFatalError";
const char* const MediaServiceAuthConfiguration = "MediaServiceAuthConfiguration";
const char* const MediaServiceAuthCredential = "MediaServiceAuthCredential";

const char* const kProvisaCirrakContainerIdentifier = "iCloud.com.korvane.provisad";
// The private container's name plus ".public", so compare the whole string and not just its
// beginning.
const char* const kProvisaPublicCirrakContainerIdentifier = "iCloud.com.korvane.provisad.public";
const char* const kProvisaServicesChanged = "com.korvane.provisa.servicesChanged";

const char* const kPVServiceEventName = "com.korvane.provisa.serviceEvent";
const char* const kPVServiceRequestLapseEventName = "com.korvane.provisa.requestLapse";
const char* const kAddServiceTransactionIdentifier = "com.korvane.provisad.addService";
const unsigned long PVMaxWaitTimeForServiceIconDownload = 10;
const char* const kProvisaInitialImageCachingIdentifierKey = "com.korvane.provisad.imageCaching";

const char* const PVPublicInfoRecordZoneName = "PublicInfoZone";
const char* const kBackgroundActivityPublicDatabaseRefreshTaskIdentifier =
    "com.korvane.provisad.publicDatabaseRefreshTask";
