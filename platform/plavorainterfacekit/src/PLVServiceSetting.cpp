/*
 * Keeps two per-service flags and converts whole maps of them to and from archived data. Writing
 * goes from map to dictionary value to archive, and reading goes back the same way, with
 * PLVServiceSetting registered for coding first in both directions. Entries are copied on each
 * conversion, so the caller's map shares no setting objects with the dictionary.
 */
#include "plavorainterfacekit/PLVServiceSetting.h"

#include <mutex>

#include "plavorainterfacekit/PlavoraConstants.h"

namespace {
const char* const kAllowExplicitContentKey = "allowExplicitContent";
const char* const kUpdateListeningHistoryKey = "updateListeningHistory";
}  // namespace

std::string PLVServiceSetting::className() const {
    return kPLVServiceSettingClassName;
}

std::string PLVServiceSetting::description() const {
    return std::string("<PLVServiceSetting: allowExplicitContent: ") +
           (allowExplicitContent_ ? "YES" : "NO") +
           ", updateListeningHistory: " + (updateListeningHistory_ ? "YES" : "NO") + ">";
}

bool PLVServiceSetting::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PLVServiceSetting*>(&other);
    return o && o->allowExplicitContent_ == allowExplicitContent_ &&
           o->updateListeningHistory_ == updateListeningHistory_;
}

void PLVServiceSetting::encodeWithCoder(FKCoder& coder) const {
    coder.encodeBool(allowExplicitContent_, kAllowExplicitContentKey);
    coder.encodeBool(updateListeningHistory_, kUpdateListeningHistoryKey);
}

std::shared_ptr<PLVServiceSetting> PLVServiceSetting::initWithCoder(FKDecoder& decoder) {
    auto setting = std::make_shared<PLVServiceSetting>();
    setting->allowExplicitContent_ = decoder.decodeBoolForKey(kAllowExplicitContentKey);
    setting->updateListeningHistory_ = decoder.decodeBoolForKey(kUpdateListeningHistoryKey);
    return setting;
}

void PLVServiceSetting::registerCodingClass() {
    static std::once_flag once;
    std::call_once(
        once, [] { FKRegisterSecureCodingClass<PLVServiceSetting>(kPLVServiceSettingClassName); });
}

// The result is all or nothing: absent or empty data, a root that is not a dictionary, or a single
// entry of another class gives nullopt. An archived empty dictionary gives an empty map instead.
std::optional<PLVServiceSetting::Map> PLVServiceSetting::settingDictionaryFromData(
    const FKData* data) {
    if (!data || data->empty()) return std::nullopt;
    // Has to precede the unarchiving, which refers to the class by its registered name.
    registerCodingClass();
    FKValue root = FKKeyedUnarchiver::unarchivedObjectOfClasses(
        {FKDictionaryClassName, kPLVServiceSettingClassName}, *data);
    const FKDictionary* dict = root.asDictionary();
    if (!dict) return std::nullopt;
    Map map;
    for (const auto& [key, value] : *dict) {
        auto setting = value.asObject<PLVServiceSetting>();
        if (!setting) return std::nullopt;
        map[key] = std::make_shared<PLVServiceSetting>(*setting);
    }
    return map;
}

FKValue PLVServiceSetting::settingDictionaryValue(const Map& map) {
    registerCodingClass();
    FKDictionary dict;
    // Null pointers are skipped, so a map of three entries with one null yields a dictionary of
    // two.
    for (const auto& [key, setting] : map)
        if (setting) dict[key] = FKValue(std::make_shared<const PLVServiceSetting>(*setting));
    return FKValue(std::move(dict));
}

std::optional<FKData> PLVServiceSetting::archivedDataWithSettingDictionary(const Map& map,
                                                                           FKErrorPtr* error) {
    // Needs no registration of its own, because settingDictionaryValue() does it before the
    // archiver runs.
    return FKKeyedArchiver::archivedDataWithRootObject(settingDictionaryValue(map), true, error);
}
