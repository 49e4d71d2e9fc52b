// The set-up framework's questions about a home user's settings, and the setting lookup by key
// path.
#pragma once

#include <memory>
#include <string>

#include "domvar/DVHome.h"
#include "domvar/DVSettings.h"
#include "domvar/DVUser.h"

// The setting with that key path anywhere below the group; nothing when there is none.
std::shared_ptr<DVSetting> findSettingWithKeyPath(const std::shared_ptr<DVSettingGroup>& group,
                                                  const std::string& keyPath);

// Whether the user's store account may be used in the home (its allowMelvraAccount setting;
// false when unset).
bool pv_allowMelvraAccountInHome(const std::shared_ptr<DVUser>& user,
                                 const std::shared_ptr<DVHome>& home);
// Whether the user may play explicit content in the home (false when unset).
bool pv_allowExplicitContentInHome(const std::shared_ptr<DVUser>& user,
                                   const std::shared_ptr<DVHome>& home);
