// The data controller: keeps every home's service records current. Until the cloud side lands
// this is a narrow interface whose operations answer at once (success, nothing changed); the
// refreshes and removals asked of it are counted in its journal for the daemon's tests.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PVDDataRefreshReason.h"
#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

class PVDDataController {
  public:
    static std::shared_ptr<PVDDataController> sharedController();

    // refreshDataForReason:completion: (the completion is required; a missing one is logged).
    void refreshDataForReason(PVDDataRefreshReason reason,
                              std::function<void(bool success, FKErrorPtr error)> completion);
    // removeMediaServices:withUserInfo:completion:
    void removeMediaServices(const std::vector<FKUUID>& serviceIDs, const FKDictionary& userInfo,
                             std::function<void(bool success, FKErrorPtr error)> completion);

    // What was asked, oldest first ("refresh <reason name>", "remove <count>").
    std::vector<std::string> journal() const;
    void resetJournal();

  private:
    mutable std::mutex mu_;
    std::vector<std::string> journal_;
};
