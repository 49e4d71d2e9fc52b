// The daemon's cloud records and the mapping between a MediaService and a record. Every field
// lives in the record's encrypted values. Record types, names and field keys are the set-up
// framework's (provisa/ProvisaConstants.h).
//
// Records read from the shared database come from other accounts: every field's type is
// checked, a record whose service identifier is missing or not UUID text converts to nothing,
// and auth data that decodes neither as an archive nor in the auth classes' own form leaves the
// property empty.
#pragma once

#include <memory>
#include <string>

#include "cirrak/CRRecord.h"
#include "fundra/FKValue.h"
#include "provisa/MediaService.h"

// Access user info of a record operation: kCRDatabaseAccessUserInfoHomeIDKey and
// kCRDatabaseAccessUserInfoHomeUserIDKey, each a UUID string.
using PVDAccessUserInfo = FKDictionary;

// createRecordWithName:recordType:recordZone:
CRRecordPtr createRecordWithName(const std::string& recordName, const std::string& recordType,
                                 const CRRecordZoneID& zoneID);
// recordFieldForKey: — the encrypted value, or nothing.
FKValue recordFieldForKey(const CRRecord& record, const std::string& key);
// The field as text, or nothing when it is absent or not a string.
std::optional<std::string> recordTextFieldForKey(const CRRecord& record, const std::string& key);
// setRecordFieldForKey:value: — nothing removes the key.
void setRecordFieldForKey(CRRecord& record, const std::string& key, const FKValue& value);
// populateCRRecordInfo:userInfo:recordType: — writes the fields of a service-account or
// default-service record; other types write nothing.
void populateCRRecordInfo(CRRecord& record, const std::shared_ptr<const MediaService>& service,
                          const PVDAccessUserInfo& userInfo, const std::string& recordType);
// createMediaServiceObjectFromRecord — nothing for a placeholder, an unknown type, a service
// missing from the public catalogue after one reload, or an unreadable identifier. May block up
// to PVMaxWaitInSecondsForFetchDataFromCirrak seconds while the catalogue reloads.
std::shared_ptr<MediaService> createMediaServiceObjectFromRecord(const CRRecord& record);

// Text of an access user info entry, or empty.
std::string PVDAccessUserInfoText(const PVDAccessUserInfo& userInfo, const char* key);
// An access user info of (home, home user).
PVDAccessUserInfo PVDMakeAccessUserInfo(const std::string& homeID, const std::string& homeUserID);
