/*
 * Answers yes-or-no questions about a user in a given home by searching that user's settings tree
 * for a key path and reading the value as a boolean. Both checks go through settingInHome, where a
 * missing user, home, settings object or setting comes out as false, the same as a setting that is
 * off.
 */
#include "provisa/DVUser+Provisa.h"
#include "provisa/ProvisaConstants.h"

// Tests a group's own settings before descending, then takes subgroups in order, so with duplicate
// key paths the first one met wins. Null groups and null entries are skipped.
std::shared_ptr<DVSetting> findSettingWithKeyPath(const std::shared_ptr<DVSettingGroup>& group,
                                                  const std::string& keyPath) {
    if (!group) return nullptr;
    for (const auto& s : group->settings())
        if (s && s->keyPath() == keyPath) return s;
    for (const auto& g : group->groups())
        if (auto s = findSettingWithKeyPath(g, keyPath)) return s;
    return nullptr;
}

namespace {

bool settingInHome(const std::shared_ptr<DVUser>& user, const std::shared_ptr<DVHome>& home,
                   const char* keyPath) {
    if (!user || !home) return false;
    auto settings = user->userSettingsForHome(home);
    if (!settings || !settings->settings()) return false;
    auto setting = findSettingWithKeyPath(settings->settings()->rootGroup(), keyPath);
    return setting && setting->value().boolValue();
}

}  // namespace

bool pv_allowMelvraAccountInHome(const std::shared_ptr<DVUser>& user,
                                 const std::shared_ptr<DVHome>& home) {
    return settingInHome(user, home, allowMelvraAccountSettingsKeyPath);
}

bool pv_allowExplicitContentInHome(const std::shared_ptr<DVUser>& user,
                                   const std::shared_ptr<DVHome>& home) {
    return settingInHome(user, home, allowExplicitContentSettingsKeyPath);
}
