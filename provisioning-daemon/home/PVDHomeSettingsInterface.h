// Answers home-settings questions about home users, for other processes (through the request
// server) and for the daemon's own resolution: first from the settings caches, and from the home
// framework only when a per-user map is missing or empty (which then seeds the cache).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "PVDHomeManager.h"
#include "provisa/PVHomeSettingsProviding.h"

class PVDHomeSettingsInterface final : public PVHomeSettingsProviding {
  public:
    static std::shared_ptr<PVDHomeSettingsInterface> shared();
    // An interface on its own home manager (tests; the process uses shared()).
    explicit PVDHomeSettingsInterface(std::shared_ptr<PVDHomeManager> homeManager)
        : homeManager_(std::move(homeManager)) {}

    // PVHomeSettingsProviding: each completion runs once, on the calling thread, before the
    // call returns.
    void allowMelvraAccount(std::optional<FKUUID> homeUserID,
                            std::function<void(bool)> completion) override;
    void allowExplicitContent(std::optional<FKUUID> homeUserID,
                              std::function<void(bool)> completion) override;
    void updateListeningHistoryForUser(std::optional<FKUUID> homeUserID,
                                       std::optional<FKUUID> accessoryID,
                                       std::function<void(bool)> completion) override;

    // For the daemon itself.
    std::optional<std::string> getPrimaryUserIDForAccessoryID(
        const std::optional<std::string>& endpointID);
    uint64_t getPrimaryUserSelectionType(const std::optional<std::string>& endpointID);
    bool getAllowMelvraAccountSetting(const std::optional<FKUUID>& homeUserID);

  private:
    bool _getAllowExplicitContentSetting(const std::optional<FKUUID>& homeUserID);
    bool _cachedSetting(const std::optional<FKUUID>& user, const std::string& keyPath,
                        const char* defaultsKey);
    bool _settingDataFromDomvar(const FKUUID& user, const std::string& keyPath);
    bool _updateListeningHistory(const std::optional<FKUUID>& user,
                                 const std::optional<FKUUID>& accessoryID);

    std::shared_ptr<PVDHomeManager> homeManager_;
};
