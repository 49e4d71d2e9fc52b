#include "PVDDataController.h"

#include "PVDLogFacility.h"

std::string PVDDataRefreshReasonToString(PVDDataRefreshReason reason) {
    static const char* const kNames[] = {"HomeAdded",        "HomeRemoved",  "MultiUserEnabled",
                                         "AccountChanged",   "PushReceived", "HomeMUStatusChanged",
                                         "UserInitiated",    "IdentityLost", "ShareRetry",
                                         "DomvarInitialized"};
    auto i = static_cast<int64_t>(reason);
    return i >= 0 && i < 10 ? kNames[i] : "Unknown";
}

std::shared_ptr<PVDDataController> PVDDataController::sharedController() {
    static const auto shared = std::make_shared<PVDDataController>();
    return shared;
}

void PVDDataController::refreshDataForReason(PVDDataRefreshReason reason,
                                             std::function<void(bool, FKErrorPtr)> completion) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        journal_.push_back("refresh " + PVDDataRefreshReasonToString(reason));
    }
    if (!completion) {
        os_log_error(PVDLogFacility(), "%s called without a completion", "refreshDataForReason");
        return;
    }
    completion(true, nullptr);
}

void PVDDataController::removeMediaServices(const std::vector<FKUUID>& serviceIDs,
                                            const FKDictionary& userInfo,
                                            std::function<void(bool, FKErrorPtr)> completion) {
    (void)userInfo;
    {
        std::lock_guard<std::mutex> lock(mu_);
        journal_.push_back("remove " + std::to_string(serviceIDs.size()));
    }
    if (completion) completion(true, nullptr);
}

std::vector<std::string> PVDDataController::journal() const {
    std::lock_guard<std::mutex> lock(mu_);
    return journal_;
}

void PVDDataController::resetJournal() {
    std::lock_guard<std::mutex> lock(mu_);
    journal_.clear();
}
