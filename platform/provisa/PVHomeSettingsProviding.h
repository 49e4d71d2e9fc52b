// The home-settings questions the provisioning daemon answers for other processes: whether a
// home user's store account may be used in the home, whether the user may play explicit
// content, and whether the user's listening history is updated on an accessory. Each answer
// comes through the completion, exactly once.
#pragma once

#include <functional>
#include <optional>

#include "fundra/FKUUID.h"
#include "relm/FKRelmInterface.h"

class PVHomeSettingsProviding : public FKRelmExported {
  public:
    // allowMelvraAccount:completion: (no user answers false)
    virtual void allowMelvraAccount(std::optional<FKUUID> homeUserID,
                                    std::function<void(bool)> completion) = 0;
    // allowExplicitContent:completion: (no user: the home owner's setting)
    virtual void allowExplicitContent(std::optional<FKUUID> homeUserID,
                                      std::function<void(bool)> completion) = 0;
    // updateListeningHistoryForUser:accessory:completion: (no accessory: this device)
    virtual void updateListeningHistoryForUser(std::optional<FKUUID> homeUserID,
                                               std::optional<FKUUID> accessoryID,
                                               std::function<void(bool)> completion) = 0;

    static const FKRelmProtocol<PVHomeSettingsProviding>& protocol() {
        static const auto p =
            FKRelmProtocol<PVHomeSettingsProviding>("PVHomeSettingsProviding")
                .operation<&PVHomeSettingsProviding::allowMelvraAccount>(
                    "allowMelvraAccount:completion:")
                .operation<&PVHomeSettingsProviding::allowExplicitContent>(
                    "allowExplicitContent:completion:")
                .operation<&PVHomeSettingsProviding::updateListeningHistoryForUser>(
                    "updateListeningHistoryForUser:accessory:completion:");
        return p;
    }
};
