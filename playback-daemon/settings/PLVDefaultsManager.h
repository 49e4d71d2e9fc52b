// The playback daemon's store: its preference suite (kPlavoraDefaultsDomain). Values written
// with requiresCoding are stored as secure keyed archives.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKUserDefaults.h"
#include "fundra/FKValue.h"

class PLVDefaultsManager {
  public:
    static std::shared_ptr<PLVDefaultsManager> sharedInstance();

    // setObject:forDefault: (an empty key counts as none)
    bool setObject(const FKValue& value, const std::string& key);
    // setObject:forDefault:requiresCoding:
    bool setObject(const FKValue& value, const std::string& key, bool requiresCoding);
    // objectForDefault:
    FKValue objectForDefault(const std::string& key) const;
    // removeDefaultForKey:
    bool removeDefaultForKey(const std::string& key);

    const std::shared_ptr<FKUserDefaults>& PLVDefaults() const { return defaults_; }

    explicit PLVDefaultsManager(std::shared_ptr<FKUserDefaults> defaults)
        : defaults_(std::move(defaults)) {}

  private:
    std::shared_ptr<FKUserDefaults> defaults_;
};
