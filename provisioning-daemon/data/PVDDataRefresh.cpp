#include "PVDDataRefresh.h"

#include "PVDDataController.h"

std::shared_ptr<PVDDataRefresh> PVDDataRefresh::initWithReason(PVDDataRefreshReason reason,
                                                               double delay) {
    return std::make_shared<PVDDataRefresh>(reason, delay);
}

void PVDDataRefresh::performRefreshWithCompletion(
    std::function<void(bool, FKErrorPtr)> completion) {
    // Until the refresh engine lands, a run is what the data controller records.
    PVDDataController::sharedController()->refreshDataForReason(reason_, std::move(completion));
}
