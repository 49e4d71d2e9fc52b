/*
 * Compares the updated entries with the cached ones and announces the differences.
 * processChangesInServices() uses the number of service accounts to look for additions or
 * removals, then walks the updated entries for changed default services and listening-history
 * settings. Each finding goes through schedule(), which later, on the main queue, copies the
 * service, fills it in from the cached public info and hands it to the update handler. The
 * populator that does the filling is shared by the whole process and guarded by its own lock.
 */
#include "PVDServicesUpdated.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "MediaService+provisad.h"
#include "PVDLogFacility.h"
#include "PVDPublicDBManager.h"
#include "provisa/PVServiceUpdatedHandler.h"
#include "provisa/ProvisaConstants.h"
#include "system/Dispatch.h"

namespace {

// 1,000,000,000 / 2 = 500,000,000 nanoseconds, half a second.
constexpr int64_t kAnnouncementDelay = NSEC_PER_SEC / 2;

bool isServiceAccount(const PVDDefaultsInfo& e) {
    // The test for a service lets callers dereference service() without a check of their own.
    return e.recordType() == PVServiceAccountRecordType && e.service();
}
bool isDefaultService(const PVDDefaultsInfo& e) {
    return e.recordType() == PVDefaultServiceRecordType && e.service();
}
bool isFirstPartyMusic(const FKUUID& id) {
    static const std::optional<FKUUID> firstParty =
        FKUUID::initWithUUIDString(kKorvaneMusicServiceIdentifier);
    // If the constant does not parse as a UUID, no service counts as first-party.
    return firstParty && id == *firstParty;
}

// The service IDs of the service-account entries, in order, without the first-party music one.
std::vector<FKUUID> serviceIDList(const PVDDefaultsInfoList& list) {
    // Repeats stay in: two accounts of one service give two IDs, and the size comparison in
    // processChangesInServices() counts both.
    std::vector<FKUUID> ids;
    for (const auto& e : list)
        if (e && isServiceAccount(*e) && !isFirstPartyMusic(e->service()->serviceID()))
            ids.push_back(e->service()->serviceID());
    return ids;
}

// `from` without every ID that occurs in `without`.
std::vector<FKUUID> minus(const std::vector<FKUUID>& from, const std::vector<FKUUID>& without) {
    // The set serves only the lookups; the result keeps the order and repeats of `from`, so [A, B,
    // C] without [B] gives [A, C].
    const std::unordered_set<FKUUID> excluded(without.begin(), without.end());
    std::vector<FKUUID> out;
    for (const auto& id : from)
        if (!excluded.contains(id)) out.push_back(id);
    return out;
}

// Per service ID, the listening-history settings its service-account entries have: bit 0 for
// off, bit 1 for on.
using SettingsSeen = std::unordered_map<FKUUID, uint8_t>;
uint8_t settingBit(bool enabled) {
    return enabled ? 2 : 1;
}
SettingsSeen listeningHistorySettings(const PVDDefaultsInfoList& list) {
    SettingsSeen seen;
    // Bits are merged per service: one account with the setting off and another with it on give 1
    // | 2 = 3.
    for (const auto& e : list)
        if (e && isServiceAccount(*e))
            seen[e->service()->serviceID()] |=
                settingBit(e->service()->updateListeningHistoryEnabled());
    return seen;
}

std::shared_ptr<const PVDDefaultsInfo> firstServiceAccount(const PVDDefaultsInfoList& list,
                                                           const FKUUID& serviceID) {
    for (const auto& e : list)
        if (e && isServiceAccount(*e) && e->service()->serviceID() == serviceID) return e;
    return nullptr;
}

std::mutex& populatorLock() {
    static std::mutex m;
    return m;
}
PVDServicesUpdated::Populator& populatorSlot() {
    // Read or replace the slot only with populatorLock() held; it starts out empty.
    static PVDServicesUpdated::Populator populator;
    return populator;
}

void builtInPopulate(MediaService& service, const std::shared_ptr<const PVPublicDBInfo>& info,
                     const FKUUID& homeID, const FKUUID& homeUserID) {
    populateMediaService(service, info, homeID, homeUserID);
}

}  // namespace

std::shared_ptr<PVDServicesUpdated> PVDServicesUpdated::servicesUpdated(
    PVDDefaultsInfoList updatedData, PVDDefaultsInfoList cachedData) {
    return std::make_shared<PVDServicesUpdated>(std::move(updatedData), std::move(cachedData));
}

void PVDServicesUpdated::setPopulator(Populator populator) {
    std::lock_guard<std::mutex> lock(populatorLock());
    populatorSlot() = std::move(populator);
}

void PVDServicesUpdated::processChangesInServices() {
    const auto cachedIDs = serviceIDList(cachedData_);
    const auto updatedIDs = serviceIDList(updatedData_);
    // Cached [A, B] against updated [A] takes this branch, and B is announced as removed.
    if (updatedIDs.size() < cachedIDs.size()) {
        os_log_info(PVDLogFacility(), "A service was deleted on device");
        _handleServiceRemoved(updatedIDs, cachedIDs);
    } else if (updatedIDs.size() > cachedIDs.size()) {
        os_log_info(PVDLogFacility(), "A service was added on device");
        _handleServiceAdded(updatedIDs, cachedIDs);
    }
    // An entry counts as updated when a cached service-account entry of its service has the
    // other listening-history setting.
    const SettingsSeen cachedSettings = listeningHistorySettings(cachedData_);
    for (const auto& entry : updatedData_) {
        if (!entry || !entry->service()) continue;
        // Default-service entries are handled on their own and skip the listening-history
        // comparison below.
        if (entry->recordType() == PVDefaultServiceRecordType) {
            _handleDefaultServiceChanged(entry);
            continue;
        }
        auto seen = cachedSettings.find(entry->service()->serviceID());
        const bool enabled = entry->service()->updateListeningHistoryEnabled();
        // For an entry that is now on, settingBit(false) is 1, so cached bits 1 or 3 match and 2
        // does not. A service without a cached account is not announced here; additions are dealt
        // with above.
        if (seen != cachedSettings.end() && (seen->second & settingBit(!enabled))) {
            os_log_info(PVDLogFacility(), "A service was updated on device");
            schedule(Announcement::Changed, entry);
        }
    }
}

void PVDServicesUpdated::_handleServiceAdded(const std::vector<FKUUID>& updatedIDs,
                                             const std::vector<FKUUID>& cachedIDs) {
    for (const auto& id : minus(updatedIDs, cachedIDs))
        if (auto entry = firstServiceAccount(updatedData_, id))
            schedule(Announcement::Changed, entry);
}

void PVDServicesUpdated::_handleServiceRemoved(const std::vector<FKUUID>& updatedIDs,
                                               const std::vector<FKUUID>& cachedIDs) {
    // The entry comes from the cached list, since the updated one no longer holds an account of
    // this service.
    for (const auto& id : minus(cachedIDs, updatedIDs))
        if (auto entry = firstServiceAccount(cachedData_, id))
            schedule(Announcement::Removed, entry);
}

void PVDServicesUpdated::_handleDefaultServiceChanged(
    const std::shared_ptr<const PVDDefaultsInfo>& entry) {
    if (!entry || !isDefaultService(*entry)) return;
    const FKUUID newID = entry->service()->serviceID();
    const FKUUID user = entry->homeUserID();
    // Only the user's first cached default entry counts: the same service ID ends the method,
    // another one ends the search. A user with no cached default is treated as changed.
    for (const auto& c : cachedData_) {
        if (c && isDefaultService(*c) && c->homeUserID() == user) {
            if (c->service()->serviceID() == newID) return;
            break;
        }
    }
    for (const auto& e : updatedData_) {
        // The account entry is announced, not the default-service entry. Without an updated
        // account of the same user and service, nothing is announced.
        if (e && isServiceAccount(*e) && e->homeUserID() == user &&
            e->service()->serviceID() == newID) {
            os_log_info(PVDLogFacility(), "DefaultService was updated on device");
            schedule(Announcement::DefaultUpdated, e);
            return;
        }
    }
}

void PVDServicesUpdated::schedule(Announcement announcement,
                                  std::shared_ptr<const PVDDefaultsInfo> entry) {
    // The block holds its entry; the cache write that triggered the change is visible by then.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kAnnouncementDelay), dispatch_get_main_queue(),
                   [announcement, entry = std::move(entry)] {
                       // The populator modifies the service, so it gets a copy and the shared
                       // entry stays unchanged.
                       auto service = std::make_shared<MediaService>(*entry->service());
                       // Looked up at delivery, so public info cached during the delay is used.
                       auto info = PVDPublicDBManager::shared()->getCachedPublicInfoForServiceID(
                           service->serviceID().UUIDString());
                       Populator populate;
                       {
                           std::lock_guard<std::mutex> lock(populatorLock());
                           // Copied under the lock and called outside it, so a populator may call
                           // setPopulator() without deadlock. A populator set during the delay
                           // takes effect for announcements already scheduled.
                           populate = populatorSlot();
                       }
                       // Setting an empty populator therefore brings back the built-in one.
                       if (!populate) populate = builtInPopulate;
                       populate(*service, info, entry->homeID(), entry->homeUserID());
                       auto handler = PVServiceUpdatedHandler::shared();
                       switch (announcement) {
                           case Announcement::Changed:
                               handler->mediaServiceChanged(service, entry->homeUserID());
                               break;
                           case Announcement::Removed:
                               handler->mediaServiceRemoved(service, entry->homeUserID());
                               break;
                           case Announcement::DefaultUpdated:
                               handler->defaultMediaServiceUpdated(service, entry->homeUserID());
                               break;
                       }
                   });
}
