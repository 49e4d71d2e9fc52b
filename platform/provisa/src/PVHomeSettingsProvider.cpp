/*
 * Reads per-user home settings from a defaults suite, under keys built from a setting name and
 * UUID strings. Every uncertain case, such as no user, no suite, no entry or an entry that is not
 * a boolean, answers false.
 */
#include "provisa/PVHomeSettingsProvider.h"

#include "fundra/FKProcessShared.h"
#include "fundra/FKUserDefaults.h"

const char* const kPVHomeSettingsFixtureDomain = "com.korvane.provisa.homesettings";

namespace {
bool fixtureBool(const std::string& key) {
    auto suite = FKUserDefaults::initWithSuiteName(kPVHomeSettingsFixtureDomain);
    if (!suite) return false;
    auto value = suite->objectForKey(key).asBool();
    return value.value_or(false);
}
}  // namespace

std::shared_ptr<PVHomeSettingsProvider> PVHomeSettingsProvider::settingsProvider() {
    static const auto& provider = FKMakeProcessShared<PVHomeSettingsProvider>();
    return provider;
}

bool PVHomeSettingsProvider::allowExplicitContent(const std::optional<FKUUID>& homeUserID) const {
    if (!homeUserID) return false;
    return fixtureBool("allowExplicitContent." + homeUserID->UUIDString());
}

// The accessory's own entry wins over the user's: for user U and accessory A,
// "updateListeningHistory.U.A" is tried before "updateListeningHistory.U".
bool PVHomeSettingsProvider::updateListeningHistoryForUser(
    const std::optional<FKUUID>& homeUserID, const std::optional<FKUUID>& accessoryID) const {
    if (!homeUserID) return false;
    std::string key = "updateListeningHistory." + homeUserID->UUIDString();
    if (accessoryID) {
        auto suite = FKUserDefaults::initWithSuiteName(kPVHomeSettingsFixtureDomain);
        std::string accessoryKey = key + "." + accessoryID->UUIDString();
        // Once the accessory entry is found its answer is final, so a non-boolean there gives
        // false and does not fall back to the user's key.
        if (suite && suite->objectForKey(accessoryKey)) return fixtureBool(accessoryKey);
    }
    return fixtureBool(key);
}
