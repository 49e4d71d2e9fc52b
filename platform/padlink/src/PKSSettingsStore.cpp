/*
 * Reads and writes one controller's settings inside a single dictionary, keyed by identifier, in
 * the user defaults.
 */
#include "padlink/PKSSettingsStore.h"

namespace {
constexpr const char* kSettingsKey = "PKSControllerSettings";
}

std::shared_ptr<PKSSettingsStore> PKSSettingsStore::initWithUserDefaults(
    std::shared_ptr<FKUserDefaults> defaults) {
    if (!defaults) return nullptr;
    return std::shared_ptr<PKSSettingsStore>(new PKSSettingsStore(std::move(defaults)));
}

FKDictionary PKSSettingsStore::settingsForController(const std::string& identifier) const {
    auto all = defaults_->dictionaryForKey(kSettingsKey);
    if (!all) return {};
    auto it = all->find(identifier);
    // An unknown identifier and an entry that is not a dictionary both read as empty settings.
    if (it == all->end() || !it->second.asDictionary()) return {};
    return *it->second.asDictionary();
}

bool PKSSettingsStore::setSettings(const FKDictionary& settings, const std::string& identifier) {
    // The whole dictionary is read, changed and written back, so other controllers' entries
    // survive; this controller's old settings are replaced, not merged.
    FKDictionary all = defaults_->dictionaryForKey(kSettingsKey).value_or(FKDictionary());
    all[identifier] = FKValue(settings);
    return defaults_->setObject(FKValue(std::move(all)), kSettingsKey);
}
