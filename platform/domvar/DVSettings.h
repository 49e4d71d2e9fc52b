// A user's settings in one home: a tree of groups and settings, each setting named by its key
// path. The settings object tells its delegate when values change.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

// One key path with its value, fixed at construction since there are no setters; a changed setting
// needs a new object.
class DVSetting {
  public:
    DVSetting(std::string keyPath, FKValue value)
        : keyPath_(std::move(keyPath)), value_(std::move(value)) {}
    const std::string& keyPath() const { return keyPath_; }
    const FKValue& value() const { return value_; }
    std::string description() const;

  private:
    std::string keyPath_;
    FKValue value_;
};

// A node of the settings tree, holding its own settings apart from its child groups, so reaching
// every setting means walking groups() recursively. The accessors return references into the node,
// valid only while it lives.
class DVSettingGroup {
  public:
    DVSettingGroup(std::string keyPath, std::vector<std::shared_ptr<DVSetting>> settings,
                   std::vector<std::shared_ptr<DVSettingGroup>> groups)
        : keyPath_(std::move(keyPath)),
          settings_(std::move(settings)),
          groups_(std::move(groups)) {}
    const std::string& keyPath() const { return keyPath_; }
    const std::vector<std::shared_ptr<DVSetting>>& settings() const { return settings_; }
    const std::vector<std::shared_ptr<DVSettingGroup>>& groups() const { return groups_; }

  private:
    std::string keyPath_;
    std::vector<std::shared_ptr<DVSetting>> settings_;
    std::vector<std::shared_ptr<DVSettingGroup>> groups_;
};

class DVSettings;

// Both callbacks have empty bodies, so a delegate overrides just the ones it needs.
class DVSettingsDelegate {
  public:
    virtual ~DVSettingsDelegate() = default;
    // settingsDidUpdate:
    virtual void settingsDidUpdate(const std::shared_ptr<DVSettings>& settings) { (void)settings; }
    // settings:didUpdateForIdentifier:keyPath: (the identifier is the user's)
    virtual void settingsDidUpdateForIdentifier(const std::shared_ptr<DVSettings>& settings,
                                                const FKUUID& identifier,
                                                const std::string& keyPath) {
        (void)settings, (void)identifier, (void)keyPath;
    }
};

namespace domvar {
class Graph;
}

// Holds no values itself, only the home and user that identify them, so a group obtained earlier
// from rootGroup does not follow later changes. Instances must be owned by a shared_ptr for
// shared_from_this to work.
class DVSettings : public std::enable_shared_from_this<DVSettings> {
  public:
    DVSettings(std::weak_ptr<domvar::Graph> graph, FKUUID home, FKUUID user)
        : graph_(std::move(graph)), home_(home), user_(user) {}
    // The settings as they are now. Groups follow the key paths' dotted components.
    std::shared_ptr<DVSettingGroup> rootGroup() const;
    const FKUUID& userIdentifier() const { return user_; }
    void setDelegate(std::weak_ptr<DVSettingsDelegate> delegate);
    std::shared_ptr<DVSettingsDelegate> delegate() const;
    std::string description() const;

  private:
    // Weak, so a settings object does not keep the graph alive; it has to be locked before each
    // use and may by then have expired.
    std::weak_ptr<domvar::Graph> graph_;
    FKUUID home_, user_;
    // Mutable so that const members such as delegate() can lock it.
    mutable std::mutex mu_;
    // Weak, so whoever sets the delegate must keep it alive; setting one here does not extend its
    // life.
    std::weak_ptr<DVSettingsDelegate> delegate_;
};

// userSettingsForHome: of a user.
class DVUserSettings {
  public:
    // Shares ownership, so the settings object lives at least as long as this wrapper.
    explicit DVUserSettings(std::shared_ptr<DVSettings> settings)
        : settings_(std::move(settings)) {}
    const std::shared_ptr<DVSettings>& settings() const { return settings_; }

  private:
    std::shared_ptr<DVSettings> settings_;
};
