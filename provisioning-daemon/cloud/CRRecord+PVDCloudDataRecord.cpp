/*
 * Converts between MediaService objects and cloud records, going through the record's encrypted
 * values in both directions. populateCRRecordInfo writes a service into a record and picks the
 * fields by record type; createMediaServiceObjectFromRecord reads them back, and both use the
 * field helpers here. Reading also needs the service's entry in the public catalogue cache, so a
 * miss makes the calling thread wait for one catalogue reload before the service is built. Absent
 * or wrongly typed fields read as false or empty, except the service identifier, without which no
 * service is returned.
 */
#include "CRRecord+PVDCloudDataRecord.h"
#include "PVDLogFacility.h"
#include "PVDPublicDBManager.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

// Loads the public catalogue again and waits for it at most the cloud wait bound.
void _attemptToLoadPublicInfoAgain() {
    // Starts at zero, so the wait below blocks until the completion signals. The completion holds
    // its own reference, so one that arrives after the timeout still signals a live semaphore.
    auto semaphore = dispatch_semaphore_create(0);
    // The fetched list is ignored here: the caller looks in the catalogue's cache again, and so
    // finds out by itself whether the reload helped, whether it failed or timed out.
    PVDPublicDBManager::shared()->syncDataWithCirrak(
        [semaphore](std::optional<PVDPublicInfoList>, FKErrorPtr error) {
            if (error) os_log_error(PVDLogFacility(), "Error fetching data %@", error);
            dispatch_semaphore_signal(semaphore);
        });
    // A result other than zero means the bound passed first. Both factors are widened to 64 bits
    // before the multiplication, because a count of nanoseconds outgrows 32 bits after a few
    // seconds.
    if (dispatch_semaphore_wait(
            semaphore,
            dispatch_time(DISPATCH_TIME_NOW,
                          static_cast<int64_t>(PVMaxWaitInSecondsForFetchDataFromCirrak) *
                              static_cast<int64_t>(NSEC_PER_SEC))) != 0) {
        os_log_error(PVDLogFacility(), "%s Semaphore timed out!", "_attemptToLoadPublicInfoAgain");
    }
}

// An absent field and one of another type both read as false; the type is tested before the value
// is converted.
bool fieldBool(const CRRecord& record, const char* key) {
    FKValue v = recordFieldForKey(record, key);
    return v.isNumber() && v.boolValue();
}

// Data longer than PVMaxAuthDataBytes is treated like an absent field, while data of exactly that
// size is accepted. The bytes are returned as a copy because the pointer refers into the local
// value.
FKData fieldData(const CRRecord& record, const char* key) {
    FKValue v = recordFieldForKey(record, key);
    const FKData* d = v.asData();
    return d && d->size() <= PVMaxAuthDataBytes ? *d : FKData();
}

}  // namespace

CRRecordPtr createRecordWithName(const std::string& recordName, const std::string& recordType,
                                 const CRRecordZoneID& zoneID) {
    return CRRecord::initWithRecordType(recordType, CRRecordID(recordName, zoneID));
}

FKValue recordFieldForKey(const CRRecord& record, const std::string& key) {
    return record.encryptedValues().objectForKey(key);
}

// Returns a copy, since the string pointer belongs to the local value. An empty string in the
// record is still a present field, unlike an absent one.
std::optional<std::string> recordTextFieldForKey(const CRRecord& record, const std::string& key) {
    FKValue v = recordFieldForKey(record, key);
    if (const std::string* s = v.asString()) return *s;
    return std::nullopt;
}

void setRecordFieldForKey(CRRecord& record, const std::string& key, const FKValue& value) {
    record.encryptedValues().setObject(key, value);
}

// A missing entry, one that is not text and an empty string all give the same empty result, so
// callers cannot tell them apart.
std::string PVDAccessUserInfoText(const PVDAccessUserInfo& userInfo, const char* key) {
    auto it = userInfo.find(key);
    if (it == userInfo.end() || !it->second.asString()) return {};
    return *it->second.asString();
}

PVDAccessUserInfo PVDMakeAccessUserInfo(const std::string& homeID, const std::string& homeUserID) {
    return {{kCRDatabaseAccessUserInfoHomeIDKey, FKValue(homeID)},
            {kCRDatabaseAccessUserInfoHomeUserIDKey, FKValue(homeUserID)}};
}

void populateCRRecordInfo(CRRecord& record, const std::shared_ptr<const MediaService>& service,
                          const PVDAccessUserInfo& userInfo, const std::string& recordType) {
    os_log(PVDLogFacility(),
           "Creating record RecordType: %{private}@ and ServiceInfo: %{private}@ \n and UserInfo "
           "%{private}@",
           recordType, service, FKValue(userInfo));
    // Without a service the record stays untouched.
    if (!service) return;
    // Falls back to an empty string when the user info lacks the home user, and that empty string
    // is then written to the record.
    std::string homeUser = PVDAccessUserInfoText(userInfo, kCRDatabaseAccessUserInfoHomeUserIDKey);
    if (recordType == PVServiceAccountRecordType) {
        setRecordFieldForKey(
            record, PVHomeParticipantHomeIdentifier,
            FKValue(PVDAccessUserInfoText(userInfo, kCRDatabaseAccessUserInfoHomeIDKey)));
        setRecordFieldForKey(record, PVHomeParticipantHomeUserIdentifier, FKValue(homeUser));
        // Stored in UUID text form, which createMediaServiceObjectFromRecord needs to rebuild the
        // service.
        setRecordFieldForKey(record, MediaServiceIdentifier,
                             FKValue(service->serviceID().UUIDString()));
        setRecordFieldForKey(record, MediaServiceAccountName, FKValue(service->accountName()));
        setRecordFieldForKey(record, MediaServiceConfigurationURL, FKValue(service->configURL()));
        setRecordFieldForKey(record, MediaServiceUpdateListeningHistory,
                             FKValue(service->updateListeningHistoryEnabled()));
        setRecordFieldForKey(record, MediaServiceAuthFatalError,
                             FKValue(service->authFatalError()));
        // Auth objects are stored as archives. When the object is missing or gives no archive, its
        // key is not written at all, so whatever the record already held under that key stays.
        if (service->authConfiguration())
            if (auto data = service->authConfiguration()->archivedData())
                setRecordFieldForKey(record, MediaServiceAuthConfiguration, FKValue(*data));
        if (service->authCredential())
            if (auto data = service->authCredential()->archivedData())
                setRecordFieldForKey(record, MediaServiceAuthCredential, FKValue(*data));
    } else if (recordType == PVDefaultServiceRecordType) {
        // A default-service record is just a pointer from a home user to a service: no home
        // identifier, account name or auth data goes into it.
        setRecordFieldForKey(record, PVHomeParticipantHomeUserIdentifier, FKValue(homeUser));
        setRecordFieldForKey(record, MediaServiceIdentifier,
                             FKValue(service->serviceID().UUIDString()));
    }
}

std::shared_ptr<MediaService> createMediaServiceObjectFromRecord(const CRRecord& record) {
    auto identifier = recordTextFieldForKey(record, MediaServiceIdentifier);
    if (!identifier) {
        os_log_error(PVDLogFacility(), "%s ServiceIdentifier is nil",
                     "createMediaServiceObjectFromRecord");
        return nullptr;
    }
    auto catalogue = PVDPublicDBManager::shared();
    // The catalogue is asked before the identifier is parsed, so any identifier absent from the
    // cache costs a reload, even one that is not UUID text.
    if (!catalogue->getCachedPublicInfoForServiceID(*identifier)) {
        _attemptToLoadPublicInfoAgain();
        bool found = catalogue->getCachedPublicInfoForServiceID(*identifier) != nullptr;
        os_log_error(PVDLogFacility(), "Failed to get publicDB info for %{private}@", *identifier);
        if (!found) {
            os_log_error(PVDLogFacility(), "Failed to get publicInfo after re-try");
            return nullptr;
        }
    }
    // Gives nothing for text that is not a UUID, so the result is tested before the setters below
    // use it.
    auto service = MediaService::initWithMediaServiceIdentifier(*identifier);
    if (!service) {
        os_log_error(PVDLogFacility(), "%s ServiceIdentifier is not a UUID %{private}@",
                     "createMediaServiceObjectFromRecord", *identifier);
        return nullptr;
    }
    const std::string& type = record.recordType();
    if (type == PVServiceAccountRecordType) {
        service->setUpdateListeningHistoryEnabled(
            fieldBool(record, MediaServiceUpdateListeningHistory));
        service->setAuthFatalError(fieldBool(record, MediaServiceAuthFatalError));
        service->setAccountName(
            recordTextFieldForKey(record, MediaServiceAccountName).value_or(""));
        service->setConfigURL(
            recordTextFieldForKey(record, MediaServiceConfigurationURL).value_or(""));
        // Empty or oversized data skips decoding and leaves the property as the new service has
        // it. Otherwise the archive form, which populateCRRecordInfo writes, is tried first and
        // the auth class's own form second.
        if (FKData d = fieldData(record, MediaServiceAuthConfiguration); !d.empty()) {
            auto c = PLVAuthenticationConfiguration::unarchivedFromData(d);
            if (!c) c = PLVAuthenticationConfiguration::authConfigurationFromPVAuthData(d);
            service->setAuthConfiguration(std::move(c));
        }
        if (FKData d = fieldData(record, MediaServiceAuthCredential); !d.empty()) {
            auto c = PLVAuthenticationCredential::unarchivedFromData(d);
            if (!c) c = PLVAuthenticationCredential::authCredentialFromPVAuthData(d);
            service->setAuthCredential(std::move(c));
        }
        return service;
    }
    // Such a record carries no account fields to copy, so the service goes back with just its
    // identifier filled in here.
    if (type == PVDefaultServiceRecordType) return service;
    os_log_error(PVDLogFacility(), "Unrecognized record type %{private}@", type);
    return nullptr;
}
