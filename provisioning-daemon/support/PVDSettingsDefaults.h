// The settings suite of provisad, where the home components keep their home settings caches.
#pragma once

#include <memory>

#include "fundra/FKUserDefaults.h"

class PVDSettingsDefaults {
  public:
    static std::shared_ptr<PVDSettingsDefaults> settingsDefaults();

    PVDSettingsDefaults();
    PVDSettingsDefaults(const PVDSettingsDefaults&) = delete;
    PVDSettingsDefaults& operator=(const PVDSettingsDefaults&) = delete;

    const std::shared_ptr<FKUserDefaults>& userSettingsDefaults() const { return settings_; }

  private:
    std::shared_ptr<FKUserDefaults> settings_;
};
