// The controller settings store over a preference suite: per controller identifier, a
// dictionary of settings under "PKSControllerSettings".
#pragma once

#include <memory>
#include <string>

#include "fundra/FKUserDefaults.h"

class PKSSettingsStore {
  public:
    static std::shared_ptr<PKSSettingsStore> initWithUserDefaults(
        std::shared_ptr<FKUserDefaults> defaults);

    FKDictionary settingsForController(const std::string& identifier) const;
    bool setSettings(const FKDictionary& settings, const std::string& identifier);
    const std::shared_ptr<FKUserDefaults>& userDefaults() const { return defaults_; }

  private:
    explicit PKSSettingsStore(std::shared_ptr<FKUserDefaults> d) : defaults_(std::move(d)) {}
    std::shared_ptr<FKUserDefaults> defaults_;
};
