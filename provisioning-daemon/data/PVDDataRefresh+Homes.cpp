// The per-home step of a refresh run: the current user's zone, its first-party music and
// default-service records, the share with the home owner and the share retries.
#include <algorithm>
#include <mutex>

#include "PVDBackgroundActivityTask.h"
#include "PVDConstants.h"
#include "PVDDataConstants.h"
#include "PVDDataRefresh.h"
#include "PVDDefaultsManager.h"
#include "PVDLogFacility.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRError.h"
#include "domvar/DVUser.h"
#include "domvar/DomvarStore.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

// Builds the defaults key under which one home's retry count is kept: the shared identifier, an
// underscore, then the home's UUID string. _performShareRetry takes the key apart again at its
// last underscore, so the UUID has to stay the final part and the separator has to match on both
// sides.
std::string shareRetryKey(const FKUUID& home) {
    return std::string(kCRShareErrorRetryCountIdentifier) + "_" + home.UUIDString();
}

// A stored count: an integer of either sign kind that is not negative; anything else reads as
// no count.
uint64_t storedCount(const FKValue& value) {
    // The unsigned reading is tried first, which is the form _handleCRShareError and
    // _performShareRetry write. A signed 5 also reads as 5, while a signed -2 reads as 0, so a
    // negative value cannot turn into a huge unsigned count that would end the retries at once.
    if (auto u = value.asUInt64()) return *u;
    if (auto i = value.asInt64()) return *i > 0 ? uint64_t(*i) : 0;
    return 0;
}

// Whether the bytes are well-formed UTF-8 text.
bool isUTF8(const FKData& bytes) {
    // Walks the bytes one character at a time: the lead byte gives the number of continuation
    // bytes, and the decoded code point is then checked for range. E2 82 AC, for example, has two
    // continuation bytes and decodes to 0x20AC, which is accepted. Empty input returns true, so a
    // caller that needs text has to test for emptiness itself.
    size_t i = 0, n = bytes.size();
    while (i < n) {
        uint8_t c = bytes[i];
        // The value 9 marks a byte that cannot start a character: a stray continuation byte (80 to
        // BF) or F8 and above.
        size_t extra = c < 0x80           ? 0
                       : (c >> 5) == 0x6  ? 1
                       : (c >> 4) == 0xE  ? 2
                       : (c >> 3) == 0x1E ? 3
                                          : 9;
        // Lead bytes C0 and C1 could only encode values below 0x80 in two bytes, so they are
        // refused here. The length test refuses a sequence cut off by the end of the data, which
        // keeps the reads of bytes[i + k] below in bounds: with n = 2, a three-byte lead at i = 0
        // gives 0 + 2 >= 2 and fails. For a single byte the added 1 makes the test never true.
        if (extra == 9 || (extra == 1 && c < 0xC2) || i + extra >= n + (extra == 0 ? 1 : 0))
            return false;
        // The mask keeps only the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two
        // or three continuation bytes.
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Refuses longer encodings than a value needs, the surrogate range D800 to DFFF, and
        // values above 10FFFF. These can only be judged once the whole code point has been put
        // together.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

// Gives the current user's UUID as text, or an empty string when the home or its user is missing.
// The record-writing methods below store the result as it is, so they rely on
// _initializeCRAndServiceInfoForHome having turned away homes without a current user.
std::string currentUserID(const std::shared_ptr<DVHome>& home) {
    auto user = home ? home->currentUser() : nullptr;
    return user ? user->uniqueIdentifier().UUIDString() : std::string();
}

}  // namespace

// ---- all homes at once ----

void PVDDataRefresh::_checkZoneAndDefaultRecordInEachHome(
    const std::vector<std::shared_ptr<DVHome>>& homes, PVDBoolCompletion completion) {
    // Shared by the callbacks of the homes, which can outlive this function and may answer on
    // different threads; hence the shared pointer and the mutex.
    struct State {
        std::mutex mu;
        bool fatal = false;
    };
    auto state = std::make_shared<State>();
    // Counts the homes still at work. With an empty list nothing is entered, so the notify block
    // is submitted straight away and the run reports success.
    auto group = dispatch_group_create();
    for (const auto& home : homes) {
        os_log(PVDLogFacility(), "Starting refresh for Home : %{private}@",
               home->uniqueIdentifier());
        // Entered before the work starts, because the home's callback may answer before the call
        // returns and a leave must never come ahead of its enter. Each step of the chain must
        // therefore call its completion exactly once: a lost call would keep the notify block from
        // ever running, and a second one would unbalance the group.
        dispatch_group_enter(group);
        _initializeCRAndServiceInfoForHome(home, [state, group, home](FKErrorPtr error) {
            if (!error) {
                os_log(PVDLogFacility(),
                       "Successfully Validated Service Configuration Info %{private}@",
                       home->uniqueIdentifier());
            } else {
                bool fatal = isErrorFatal(error);
                {
                    // A fatal failure stays fatal whatever the other homes answer later.
                    std::lock_guard<std::mutex> lock(state->mu);
                    state->fatal = state->fatal || fatal;
                }
                os_log_error(PVDLogFacility(),
                             "Error creating service config block %{private}@, Error is Fatal %@",
                             error, fatal ? "YES" : "NO");
            }
            dispatch_group_leave(group);
        });
    }
    // Runs once after the last home has left the group, on a global queue and not on the caller's
    // thread. Only the fatal flag shapes the result: three homes with one non-fatal failure still
    // give (true, null), while one fatal failure gives (false, null). The errors themselves go to
    // the log and are not handed on.
    dispatch_group_notify(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0),
                          [state, completion] {
                              bool fatal;
                              {
                                  std::lock_guard<std::mutex> lock(state->mu);
                                  fatal = state->fatal;
                              }
                              if (completion) completion(!fatal, nullptr);
                          });
}

// ---- one home ----

void PVDDataRefresh::_initializeCRAndServiceInfoForHome(
    const std::shared_ptr<DVHome>& home, std::function<void(FKErrorPtr)> completion) {
    auto user = home->currentUser();
    if (!user) {
        // No zone can be looked up; the other homes of the run go on.
        auto error =
            FKError::make(PVErrorDomain, PVErrorInvalidArgument, "The home has no current user");
        os_log_error(PVDLogFacility(), "Failed to fetch record zone %{private}@", error);
        completion(error);
        return;
    }
    // The callbacks hold a strong reference, so the refresh object stays alive until the
    // asynchronous chain has finished.
    auto self = shared_from_this();
    records_->fetchRecordZoneFor(
        home->uniqueIdentifier(), user->uniqueIdentifier(), true, false,
        [self, home, completion](CRRecordZonePtr zone, FKErrorPtr error) {
            // The zone decides the outcome, not the error. When neither is delivered, a
            // zone-not-found error is made up, since a null error would count as success for this
            // home.
            if (!zone) {
                os_log_error(PVDLogFacility(), "Failed to fetch record zone %{private}@", error);
                completion(error ? error : CRMakeError(CRErrorZoneNotFound));
                return;
            }
            // The public entry supplies the service ID that names the music record, so it has to
            // be known before the zone's records can be looked up.
            self->records_->getPublicInfoForServiceName(
                kKorvaneMusicApplicationIdentifier,
                [self, home, zone, completion](std::shared_ptr<const PVPublicDBInfo> info) {
                    if (!info) {
                        os_log_error(PVDLogFacility(),
                                     "Failed to fetch publicDB Info for %{private}@",
                                     kKorvaneMusicApplicationIdentifier);
                        completion(FKError::errorWithDomain(PVErrorDomain, 7));
                        return;
                    }
                    self->_checkDataSanity(zone, info, home, completion);
                });
        });
}

// Looks up the music record and the default-service record in the user's zone and repairs what is
// missing. With both present it goes straight to sharing; without the music record it creates that
// one and then writes the default; with only the default missing it writes just that. Each
// successful path ends in _shareThisRecordIfApplicable.
void PVDDataRefresh::_checkDataSanity(const CRRecordZonePtr& zone,
                                      const std::shared_ptr<const PVPublicDBInfo>& publicDBInfo,
                                      const std::shared_ptr<DVHome>& home,
                                      std::function<void(FKErrorPtr)> completion) {
    // The service ID becomes the record name below, so an empty one leaves nothing to look up or
    // create.
    if (publicDBInfo->serviceID().empty()) {
        os_log_error(PVDLogFacility(),
                     "%s Failed to fetch data with Nil KorvaneMusic recordID and Nil "
                     "defaultService recordID",
                     "-[PVDDataRefresh _checkDataSanity:publicDBInfo:home:completion:]");
        completion(FKError::errorWithDomain(CRErrorDomain, CRErrorInvalidArguments));
        return;
    }
    // Both records have fixed names within the zone, so they are fetched directly by ID.
    // _createAndSaveKorvaneMusicRecord and _updateDefaultService build the same IDs, which is how
    // a later run finds what this one wrote.
    CRRecordID musicID(publicDBInfo->serviceID(), zone->zoneID());
    CRRecordID defaultID(PVDefaultServiceRecordName, zone->zoneID());
    auto self = shared_from_this();
    records_->fetchRecordWithIDS(
        {musicID, defaultID}, [self, zone, publicDBInfo, home, musicID, defaultID, completion](
                                  std::map<CRRecordID, CRRecordPtr> records, FKErrorPtr error) {
            // An unknown-item error is expected when a record does not exist yet, so the work goes
            // on with whatever the map holds. Other errors end this home's step, because treating
            // them as a missing record would lead to new ones being written over data that merely
            // could not be read.
            if (error && !self->_shouldProceedWithExecution(error)) {
                completion(error);
                return;
            }
            // Returns null for an absent record instead of using operator[], which would insert an
            // entry. It refers to the map by reference and is used only inside this callback.
            auto find = [&records](const CRRecordID& id) -> CRRecordPtr {
                auto it = records.find(id);
                return it == records.end() ? nullptr : it->second;
            };
            auto music = find(musicID), defaults = find(defaultID);
            auto field = [&self](const CRRecordPtr& r, const char* key) {
                return r ? self->records_->recordFieldForKey(*r, key) : FKValue();
            };
            // A record counts as present only when its service identifier is set; one that exists
            // without that field is handled like a missing one.
            bool hasMusic = !field(music, MediaServiceIdentifier).isNone();
            bool hasDefault = !field(defaults, MediaServiceIdentifier).isNone();
            if (hasMusic && hasDefault) {
                os_log(PVDLogFacility(),
                       "User's (%{private}@) Korvane Music and Default Service are configured "
                       "correctly",
                       field(defaults, PVHomeParticipantHomeUserIdentifier));
                // Sharing is attempted on each run, even when nothing had to be repaired, so a
                // participant whose earlier share failed gets another try.
                self->_shareThisRecordIfApplicable(music, home, completion);
                return;
            }
            // This branch is taken whether or not a default record was found, and the creation
            // path writes the default service as well.
            if (!hasMusic) {
                os_log(PVDLogFacility(), "User missing Korvane Music record, creating a new one");
                self->_createAndSaveKorvaneMusicRecord(zone->zoneID(), publicDBInfo, home,
                                                       completion);
                return;
            }
            os_log(PVDLogFacility(),
                   "User missing default service record, defaulting to Korvane Music");
            self->_updateDefaultService(
                home, music, [self, music, home, completion](bool, FKErrorPtr e) {
                    if (e) {
                        completion(e);
                        return;
                    }
                    self->_shareThisRecordIfApplicable(music, home, completion);
                });
        });
}

bool PVDDataRefresh::_shouldProceedWithExecution(const FKErrorPtr& error) {
    if (CRErrorHasErrorCode(error, CRErrorUnknownItem)) {
        os_log(PVDLogFacility(), "Unknown item error, Okay to continue, we will create new record");
        return true;
    }
    os_log_error(PVDLogFacility(), "Failed to fetch record, %{private}@", error);
    return false;
}

// Builds the music record, saves it, makes it the default service and then shares it. The order
// matters: the default is set from the saved record, and an error at any step skips the steps
// after it.
void PVDDataRefresh::_createAndSaveKorvaneMusicRecord(
    const CRRecordZoneID& zoneID, const std::shared_ptr<const PVPublicDBInfo>& publicDBInfo,
    const std::shared_ptr<DVHome>& home, std::function<void(FKErrorPtr)> completion) {
    os_log(PVDLogFacility(),
           "Creating KorvaneMusic Service record with PublicDB Info : %{private}@", publicDBInfo);
    auto record = CRRecord::initWithRecordType(PVServiceAccountRecordType,
                                               CRRecordID(publicDBInfo->serviceID(), zoneID));
    std::string homeID = home->uniqueIdentifier().UUIDString(), userID = currentUserID(home);
    os_log(PVDLogFacility(), "Adding Home Entries HomeID : %{private}@ HomeUserID : %{private}@",
           homeID, userID);
    // The home and user IDs are stored as UUID strings. They are set before
    // _saveMediaServiceConfigInfo, which adds the service identifier and does the save, so all
    // three fields go out together.
    records_->setRecordFieldForKey(*record, PVHomeParticipantHomeIdentifier, FKValue(homeID));
    records_->setRecordFieldForKey(*record, PVHomeParticipantHomeUserIdentifier, FKValue(userID));
    auto self = shared_from_this();
    _saveMediaServiceConfigInfo(
        publicDBInfo->serviceID(), record,
        [self, home, completion](CRRecordPtr saved, FKErrorPtr error) {
            if (!saved || error) {
                os_log_error(PVDLogFacility(),
                             "Error saving config information into Cirrak record, %{private}@",
                             error);
                // A save that returns neither record nor error is still reported as a failure,
                // since a null error means success to the caller.
                completion(error ? error : CRMakeError(CRErrorInternalError));
                return;
            }
            os_log(PVDLogFacility(), "Now updating default Service to KorvaneMusic..");
            self->_updateDefaultService(
                home, saved, [self, saved, home, completion](bool, FKErrorPtr e) {
                    if (e) {
                        os_log(PVDLogFacility(),
                               "Error creating default service for user %{private}@", e);
                        completion(e);
                        return;
                    }
                    self->_shareThisRecordIfApplicable(saved, home, completion);
                });
        });
}

void PVDDataRefresh::_saveMediaServiceConfigInfo(
    const std::string& serviceID, const CRRecordPtr& record,
    std::function<void(CRRecordPtr, FKErrorPtr)> completion) {
    os_log(PVDLogFacility(),
           "Attempting to save record for Korvane Music with service info : %{private}@",
           serviceID);
    // This is the field _checkDataSanity tests; without it the saved record would be taken for
    // missing on the next run.
    records_->setRecordFieldForKey(*record, MediaServiceIdentifier, FKValue(serviceID));
    records_->saveRecord(record, [completion](CRRecordPtr saved, FKErrorPtr error) {
        if (error)
            os_log_error(PVDLogFacility(), "Failed to save Korvane music record %{private}@",
                         error);
        else
            os_log(PVDLogFacility(), "Successfully saved KorvaneMusic record");
        completion(saved, error);
    });
}

// Writes the default-service record for the user, pointing at the service of the given record. It
// builds a new record object under the fixed name and does not fetch an existing one first.
void PVDDataRefresh::_updateDefaultService(const std::shared_ptr<DVHome>& home,
                                           const CRRecordPtr& record,
                                           PVDBoolCompletion completion) {
    // The zone is taken from the given record, so the default always lands beside the service
    // record it refers to.
    auto defaults = CRRecord::initWithRecordType(
        PVDefaultServiceRecordType,
        CRRecordID(PVDefaultServiceRecordName, record->recordID().zoneID()));
    auto serviceID = records_->recordFieldForKey(*record, MediaServiceIdentifier);
    std::string userID = currentUserID(home);
    records_->setRecordFieldForKey(*defaults, MediaServiceIdentifier, serviceID);
    records_->setRecordFieldForKey(*defaults, PVHomeParticipantHomeUserIdentifier, FKValue(userID));
    os_log(PVDLogFacility(),
           "Setting default service identifier %{private}@ and homeUserID %{private}@", serviceID,
           userID);
    records_->saveRecordWithCompletionHandler(
        defaults, [completion](CRRecordPtr saved, FKErrorPtr error) {
            if (!saved || error)
                os_log_error(PVDLogFacility(), "Error saving default record %{private}@", error);
            else
                os_log(PVDLogFacility(), "Successfully updated default service");
            completion(saved != nullptr, error);
        });
}

// ---- sharing with the home owner ----

void PVDDataRefresh::_shareThisRecordIfApplicable(const CRRecordPtr& record,
                                                  const std::shared_ptr<DVHome>& home,
                                                  std::function<void(FKErrorPtr)> completion) {
    constexpr const char* kName = "-[PVDDataRefresh _shareThisRecordIfApplicable:home:completion:]";
    bool owner = home->isCurrentUserHomeOwner();
    os_log(PVDLogFacility(), "%s %{private}@ CurrentUserOwner: %@", kName, home->uniqueIdentifier(),
           owner ? "YES" : "NO");
    // The owner has nobody to share with, so the home is finished here without an error.
    if (owner) {
        completion(nullptr);
        return;
    }
    os_log(PVDLogFacility(), "Setting up share for participant with recordID %{private}@",
           record ? record->recordID().description() : std::string("(null)"));
    _setupShareForParticipant(
        record, home, [home, completion, kName](std::optional<std::string>, FKErrorPtr error) {
            if (error) {
                os_log_error(PVDLogFacility(), "Error creating share for record %{private}@",
                             error);
                // Fatality affects only the logging here. The error is passed on either way, and
                // _checkZoneAndDefaultRecordInEachHome makes the decision that counts for the run.
                if (isErrorFatal(error))
                    os_log_error(PVDLogFacility(), "%s Fatal error ...%{private}@ ", kName, error);
            } else {
                os_log(PVDLogFacility(),
                       "Successfully shared data with owner for participant %{private}@",
                       currentUserID(home));
            }
            completion(error);
        });
}

void PVDDataRefresh::_setupShareForParticipant(
    const CRRecordPtr& record, const std::shared_ptr<DVHome>& home,
    std::function<void(std::optional<std::string>, FKErrorPtr)> completion) {
    auto self = shared_from_this();
    records_->setupShareForHomeParticipant(
        home, record,
        [self, home, completion](std::shared_ptr<DVUserCloudShareClientInfo> info,
                                 FKErrorPtr error) {
            // Stays empty when the bytes are missing or are not valid text. That alone is not an
            // error: completion receives the error exactly as it came from the share request.
            std::optional<std::string> token;
            if (info) {
                const auto& bytes = info->accountAuthToken();
                // Read as UTF-8 text; the bytes themselves are never logged.
                std::string text(bytes.begin(), bytes.end());
                if (bytes.empty() || !isUTF8(bytes))
                    os_log_error(PVDLogFacility(), "Generated Nil token from accountAuthToken");
                else
                    token = std::move(text);
            } else if (error) {
                os_log(PVDLogFacility(), "Received Nil DVHomeCloudShareResponse, error %{private}@",
                       error);
                // Retry bookkeeping happens before completion is called, so the timeout is already
                // noted on this run when the home reports back.
                self->_handleCRShareError(error, home);
            }
            completion(std::move(token), error);
        });
}

// Remembers, for this run only, that sharing this home timed out. The lock is needed because homes
// are processed side by side. A home noted twice does no harm, as the list is only searched for
// membership.
void PVDDataRefresh::noteShareTimeout(const FKUUID& home) {
    std::lock_guard<std::mutex> lock(timeoutsMu_);
    shareTimeouts_.push_back(home);
}

bool PVDDataRefresh::sawShareTimeout(const FKUUID& home) {
    std::lock_guard<std::mutex> lock(timeoutsMu_);
    return std::find(shareTimeouts_.begin(), shareTimeouts_.end(), home) != shareTimeouts_.end();
}

void PVDDataRefresh::_handleCRShareError(const FKErrorPtr& error,
                                         const std::shared_ptr<DVHome>& home) {
    os_log(PVDLogFacility(), "Encountered error when trying to share recordZone with owner %@",
           error);
    // Only a Domvar timeout leads to a retry. Other share errors leave the count and the
    // background task untouched.
    if (!error || error->domain() != domvar::DVErrorDomain ||
        error->code() != pvdata::DVErrorTimedOut)
        return;
    os_log(PVDLogFacility(), "HomeOwner device did not respond in time, hit Domvar timeout error");
    // Noted before the limit is checked, so that a home that has reached it also keeps its count
    // when _performShareRetry clears the others.
    noteShareTimeout(home->uniqueIdentifier());
    auto defaults = PVDDefaultsManager::sharedManager();
    std::string key = shareRetryKey(home->uniqueIdentifier());
    uint64_t count = storedCount(defaults->objectForDefault(key));
    // Obtained ahead of the limit check because both outcomes need it: one invalidates the task,
    // the other schedules it. The identifier is the same for all homes, while the counts are kept
    // per home.
    auto task = PVDBackgroundActivityTask::initWithIdentifier(
        kBackgroundActivityUserShareRetryTaskIdentifier);
    // At or above the limit (a lowered limit included) the retries end.
    if (count >= pvdata::PVCRShareTimeoutErrorMaxRetryCount) {
        os_log(PVDLogFacility(), "Hit max retry count, aborting..");
        if (task) task->invalidate();
        return;
    }
    os_log(PVDLogFacility(), "Updating value of retry count %{public}lu for %{private}@",
           (unsigned long)(count + 1), key);
    // Stored before the task is checked and scheduled, so the timeout is counted even when no task
    // could be obtained.
    defaults->setObject(FKValue(uint64_t(count + 1)), key);
    if (!task) return;
    task->invalidate();
    task->setAllowBattery(true);
    // One activity stands for one retry. A further attempt is scheduled only if the new run times
    // out as well and comes back through _handleCRShareError, which is where the limit is
    // enforced.
    task->setRepeats(false);
    task->setRequireNetworkConnection(true);
    task->setInterval(pvdata::PVCRShareTimeoutRetryIntervalInSecs);
    task->setRequireInexpensiveNetworkConnection(true);
    task->setActivityBlock(&PVDDataRefresh::_performShareRetry);
    task->schedule();
}

// Body of the scheduled retry: it starts a new refresh run and, if that run ends without an error,
// sets the retry counts back to zero, except for homes that timed out again.
void PVDDataRefresh::_performShareRetry(FKBackgroundActivityScheduler::CompletionHandler done) {
    auto run = PVDDataRefresh::initWithReason(PVDDataRefreshReasonDomvarError);
    // The callback captures the run because it has to ask it afterwards which homes timed out.
    run->performRefreshWithCompletion([run](bool, FKErrorPtr error) {
        if (error) {
            // A failed run leaves every count as it stands, so earlier timeouts still weigh
            // towards the limit.
            os_log_error(PVDLogFacility(), "Encountered error when trying to sync data %{private}@",
                         error);
            return;
        }
        os_log(PVDLogFacility(), "Successfully synched data with Cirrak");
        auto defaults = PVDDefaultsManager::sharedManager();
        for (const auto& [key, value] : defaults->dictionaryRepresentation()) {
            // The defaults hold other settings too; only keys containing the retry identifier are
            // touched.
            if (key.find(kCRShareErrorRetryCountIdentifier) == std::string::npos) continue;
            // A home whose share timed out again in this run keeps its count, so the retries
            // end at the limit.
            auto cut = key.rfind('_');
            // A UUID string contains hyphens but no underscores, so the last underscore is the
            // separator even if the identifier has some of its own. A key without a readable UUID
            // yields no home and is reset like the rest.
            auto home = cut == std::string::npos ? std::nullopt
                                                 : FKUUID::initWithUUIDString(key.substr(cut + 1));
            if (home && run->sawShareTimeout(*home)) continue;
            defaults->setObject(FKValue(uint64_t(0)), key);
        }
    });
    // Called without waiting for the run's callback, so the scheduler's result says nothing about
    // whether the refresh succeeded.
    if (done) done(FKBackgroundActivityScheduler::FKBackgroundActivityResultFinished);
}
