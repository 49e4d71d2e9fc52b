#include "provisa/ProvisaConstants.h"

#include <mutex>

#include "fundra/FKKeyedArchiver.h"
#include "provisa/MediaService.h"
#include "provisa/PVDDefaultsInfo.h"

const char* const kProvisaUserDefaultsDomain = "com.korvane.provisa";
const char* const kProvisaDeveloperUserDefaultsDomain = "com.korvane.provisa.developer";
const char* const kProvisaSettingsDomain = "com.korvane.provisa.settings";

const char* const kOverrideKorvaneMusicSubscriptionStatus =
    "OverrideKorvaneMusicSubscriptionStatus";
const char* const kOverrideKorvaneMusicSubscriptionStatusAllUsers = "AllUsers";

const char* const kMissedServiceRequestKey = "MissedServiceRequest";
const char* const kMissedServiceRequestServiceKey = "MissedServiceRequestService";
const char* const kMissedServiceRequestTimeLastRequestedKey =
    "MissedServiceRequestTimeLastRequested";
const char* const kMissedServiceRequestDateLastRequestedKey =
    "MissedServiceRequestDateLastRequested";

const char* const kMediaServiceClassName = "MediaService";
const char* const kPVDDefaultsInfoClassName = "PVDDefaultsInfo";
const char* const kPVPublicDBInfoClassName = "PVPublicDBInfo";

void ProvisaRegisterSecureCodingClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        FKRegisterSecureCodingClass<MediaService>(kMediaServiceClassName);
        FKRegisterSecureCodingClass<PVDDefaultsInfo>(kPVDDefaultsInfoClassName);
    });
}
