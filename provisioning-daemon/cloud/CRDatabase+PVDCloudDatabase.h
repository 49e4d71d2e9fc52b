// The record layer over one cloud database (private or shared of the private container): the
// zone of a home user, records and zones, the change-token sync into the local record cache and
// the recovery after an encrypted-identity loss.
//
// Every completion is optional and, when given, is called exactly once, on a framework queue.
// Each database's read-merge-write of its record cache and change tokens runs on one serial
// queue of that database's scope, so overlapping merges never lose each other's update; the
// user-to-zone map has a serial queue of its own. No lock is held across a call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CRRecord+PVDCloudDataRecord.h"
#include "PVDCloudEnvironment.h"
#include "PVDFetchCRDataOptions.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/CRServerChangeToken.h"
#include "cirrak/operations/CRFetchRecordZoneChangesOperation.h"

// Key of the placeholder data's creation date: "PlaceholderRecordCreationDate".
extern const char* const kPlaceholderRecordCreationDate;
// Lookup key of a cache entry: record name and zone name ("%@ %@").
extern const char* const kRecordDeletionKeyLookupFormat;

using PVDRecordZoneCompletion = std::function<void(CRRecordZonePtr, FKErrorPtr)>;
using PVDRecordCompletion = std::function<void(CRRecordPtr, FKErrorPtr)>;
using PVDSuccessCompletion = std::function<void(bool, FKErrorPtr)>;
using PVDModifyCompletion = std::function<void(std::optional<std::vector<CRRecordPtr>>,
                                               std::optional<std::vector<CRRecordID>>, FKErrorPtr)>;
using PVDCacheCompletion = std::function<void(std::optional<PVDCacheList>, FKErrorPtr)>;

// ---- operation settings ----

// operationConfiguration / _getOperationConfiguration: a new default configuration.
CROperationConfigurationPtr operationConfiguration(const CRDatabase& database);
// Sets quality of service and configuration from the options and adds the operation.
void PVDAddOperation(CRDatabase& database, const CROperationPtr& operation,
                     const PVDFetchCRDataOptionsPtr& options);

// ---- zones ----

// fetchRecordZoneFor:user:withOptions:withAttribution:completion:
void fetchRecordZoneFor(const CRDatabasePtr& database, const std::string& homeID,
                        const std::string& homeUserID, const PVDFetchCRDataOptionsPtr& options,
                        const std::string& attribution, PVDRecordZoneCompletion completion);
// fetchRecordZoneFor:user:withOptions:completion:
void fetchRecordZoneFor(const CRDatabasePtr& database, const std::string& homeID,
                        const std::string& homeUserID, const PVDFetchCRDataOptionsPtr& options,
                        PVDRecordZoneCompletion completion);
// deleteRecordZone:withOptions:completion: — true when a deleted-ID list came back.
void deleteRecordZone(const CRDatabasePtr& database, const CRRecordZoneID& zoneID,
                      const PVDFetchCRDataOptionsPtr& options, PVDSuccessCompletion completion);
// _saveRecordZone:withAttribution:andOptions:completion:
void _saveRecordZone(const CRDatabasePtr& database, const CRRecordZonePtr& zone,
                     const std::string& attribution, const PVDFetchCRDataOptionsPtr& options,
                     PVDRecordZoneCompletion completion);

// Internal steps of the zone search.
CRRecordZonePtr _checkIfRecordZonePresentForUser(const std::string& homeUserID);
void _updateUserInfoToRecordZoneIDMap(const CRRecordZoneID& zoneID, const std::string& homeUserID);
// Blocks the calling thread at most PVMaxWaitInSecondsForFetchDataFromCirrak seconds; a time-out
// sets *error to PVCirrakErrorDomain 10.
FKDictionary _fetchPlaceholderRecordData(const CRDatabasePtr& database,
                                         const CRRecordZoneID& zoneID, FKErrorPtr* error);
// The stored user-to-zone map (home user ID text to zone ID).
std::map<std::string, CRRecordZoneID> PVDUserToZoneMap();

// ---- records ----

void fetchRecordWithID(const CRDatabasePtr& database, const std::optional<CRRecordID>& recordID,
                       const PVDFetchCRDataOptionsPtr& options, PVDRecordCompletion completion);
void fetchRecordWithIDS(
    const CRDatabasePtr& database, const std::vector<CRRecordID>& recordIDs,
    const PVDFetchCRDataOptionsPtr& options,
    std::function<void(std::map<CRRecordID, CRRecordPtr>, FKErrorPtr)> completion);
void saveRecord(const CRDatabasePtr& database, const CRRecordPtr& record,
                const std::string& attribution, const PVDFetchCRDataOptionsPtr& options,
                PVDRecordCompletion completion);
void saveRecord(const CRDatabasePtr& database, const CRRecordPtr& record,
                const PVDFetchCRDataOptionsPtr& options, PVDRecordCompletion completion);
void deleteRecordWithID(const CRDatabasePtr& database, const std::optional<CRRecordID>& recordID,
                        bool missingDugrelIdentity, const PVDFetchCRDataOptionsPtr& options,
                        PVDSuccessCompletion completion);
void deleteRecord(const CRDatabasePtr& database, const std::optional<CRRecordID>& recordID,
                  const PVDFetchCRDataOptionsPtr& options, PVDSuccessCompletion completion);
// modifyCRRecordWithRecordsToSave:recordIDSToDelete:missingDugrelIdentity:withAttribution:
// withOptions:completion: — both lists empty answers CRErrorDomain 12 with no lists.
void modifyCRRecordWithRecordsToSave(const CRDatabasePtr& database,
                                     const std::vector<CRRecordPtr>& recordsToSave,
                                     const std::vector<CRRecordID>& recordIDsToDelete,
                                     bool missingDugrelIdentity, const std::string& attribution,
                                     const PVDFetchCRDataOptionsPtr& options,
                                     PVDModifyCompletion completion);

// ---- change-token sync and the local record cache ----

// The stored record cache of the database (empty when none).
PVDCacheList PVDStoredRecordCache(const CRDatabase& database);
// refreshDatabase:completion:
void refreshDatabase(const CRDatabasePtr& database, const PVDFetchCRDataOptionsPtr& options,
                     std::function<void(FKErrorPtr)> completion);
// fetchAllRecordsForRecordZoneID:userInfo:withOptions:completion: — the database's whole cache.
void fetchAllRecordsForRecordZoneID(const CRDatabasePtr& database,
                                    const std::optional<CRRecordZoneID>& zoneID,
                                    const FKDictionary& userInfo,
                                    const PVDFetchCRDataOptionsPtr& options,
                                    PVDCacheCompletion completion);
void _handleCRErrorChangeTokenExpired(const CRDatabasePtr& database,
                                      const std::optional<CRRecordZoneID>& zoneID,
                                      const FKDictionary& userInfo);
void _purgeDeletedZonesFromDefaults(const CRDatabase& database,
                                    const std::vector<CRRecordZoneID>& zoneIDs);
FKErrorPtr _handleRecordZonesChanged(const CRDatabasePtr& database,
                                     const std::vector<CRRecordZoneID>& changed,
                                     const std::vector<CRRecordZoneID>& deleted);
std::optional<PVDCacheList> _handleChangedRecords(const CRDatabasePtr& database,
                                                  const std::vector<CRRecordPtr>& changed,
                                                  const std::vector<CRRecordID>& deleted);
std::optional<PVDCacheList> _handleDeletedRecordIDS(const std::vector<CRRecordID>& deleted,
                                                    const std::optional<PVDCacheList>& cache);
std::optional<PVDCacheList> _handleChangesInChangedRecords(
    const CRDatabasePtr& database, const std::vector<CRRecordPtr>& changed,
    const std::optional<PVDCacheList>& cache);
std::map<CRRecordZoneID, CRFetchRecordZoneChangesConfigurationPtr>
_fetchRefreshTokenForRecordZoneID(const CRDatabase& database, const CRRecordZoneID& zoneID);
void _updateServerChangeTokenMap(const CRDatabase& database, const CRRecordZoneID& zoneID,
                                 const CRServerChangeTokenPtr& token);
void _notifyObserversDataChanged(const PVDCacheList& newCache, const PVDCacheList& cachedData);

// ---- encrypted-identity loss recovery and share status ----

// handleCRErrorMissingDugrelIdentity:homeUserID: — a second request for a zone whose recovery
// is still running is dropped.
void handleCRErrorMissingDugrelIdentity(const CRDatabasePtr& database,
                                        const std::optional<CRRecordZoneID>& zoneID,
                                        const std::string& homeUserID);
// handleCRErrorMissingDugrelIdentity:homeUserIDS: — the home user comes from the local cache.
void handleCRErrorMissingDugrelIdentity(const CRDatabasePtr& database,
                                        const std::optional<CRRecordZoneID>& zoneID,
                                        const std::vector<std::string>& homeUserIDS);
void _handleDugrelLossOnSharedDatabase(const CRDatabasePtr& database, const CRRecordZoneID& zoneID,
                                       std::function<void(FKErrorPtr)> completion);
void _handleDugrelLossOnPrivateDatabase(const CRDatabasePtr& database,
                                        const std::optional<CRRecordZoneID>& zoneID,
                                        const std::string& homeUserID);
void _populateRecordZoneWithCachedInfo(const CRDatabasePtr& database, const CRRecordZonePtr& zone,
                                       const PVDCacheList& cachedInfo);
void _checkShareStatusIfApplicable(const CRDatabasePtr& database, const CRRecordPtr& record);
bool _attemptToRecordServiceRequestLapse(const PVDCacheList& updated,
                                         const std::vector<CRRecordPtr>& records);
// Zones whose recovery is running, as "<scope> <zone name>" (for tests and logs).
std::vector<std::string> PVDZonesUnderRecovery();
// Recoveries started in this process (dropped repeats not counted).
size_t PVDRecoveriesStarted();
