/*
 * Describes, compares and archives the context of a configuration session. Two tables of member
 * pointers, one for optional texts and one for flags, drive comparison, encoding and decoding, so
 * a field added to a table takes part in all three. The description is written out by hand and
 * needs its own change.
 */
#include "plavorainterfacekit/PLVSessionContextModel.h"

#include <mutex>

const char* const kPLVSessionContextModelClassName = "PLVSessionContextModel";

namespace {
using Text = std::optional<std::string> PLVSessionContextModel::*;
// The name is the archive key, so changing it makes the value in earlier archives unreadable under
// the new name.
struct NamedText {
    const char* name;
    Text field;
};
constexpr NamedText kTexts[] = {
    {"serviceID", &PLVSessionContextModel::serviceID},
    {"homeUserID", &PLVSessionContextModel::homeUserID},
    {"serverOverrideURL", &PLVSessionContextModel::serverOverrideURL},
    {"serverEnvironmentOverride", &PLVSessionContextModel::serverEnvironmentOverride},
    {"sessionAuthHeaderOverride", &PLVSessionContextModel::sessionAuthHeaderOverride},
};
using Flag = bool PLVSessionContextModel::*;
struct NamedFlag {
    const char* name;
    Flag field;
};
constexpr NamedFlag kFlags[] = {
    {"domvarAllowExplicitContentSetting",
     &PLVSessionContextModel::domvarAllowExplicitContentSetting},
    {"domvarUpdateListeningHistorySetting",
     &PLVSessionContextModel::domvarUpdateListeningHistorySetting},
    {"serviceUpdateListeningHistory", &PLVSessionContextModel::serviceUpdateListeningHistory},
};
}  // namespace

// Follows its own field order, not that of the tables. The auth header's value is replaced by
// "<set>" to keep it out of logs and other printed output.
std::string PLVSessionContextModel::description() const {
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("(null)"); };
    auto flag = [](bool v) { return v ? "YES" : "NO"; };
    return "<PLVSessionContextModel: serviceID=" + text(serviceID) +
           " homeUserID=" + text(homeUserID) +
           " domvarAllowExplicitContentSetting=" + flag(domvarAllowExplicitContentSetting) +
           " domvarUpdateListeningHistorySetting=" + flag(domvarUpdateListeningHistorySetting) +
           " serviceUpdateListeningHistory=" + flag(serviceUpdateListeningHistory) +
           " serverOverrideURL=" + text(serverOverrideURL) +
           " serverEnvironmentOverride=" + text(serverEnvironmentOverride) +
           " sessionAuthHeaderOverride=" + (sessionAuthHeaderOverride ? "<set>" : "(null)") + ">";
}

bool PLVSessionContextModel::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PLVSessionContextModel*>(&other);
    if (!o) return false;
    // Compares optionals, so an unset text and an empty one make two models unequal.
    for (const auto& t : kTexts)
        if (this->*(t.field) != o->*(t.field)) return false;
    for (const auto& f : kFlags)
        if (this->*(f.field) != o->*(f.field)) return false;
    return true;
}

// Texts are written when set, and flags in either state. An absent text key therefore means unset
// on reading.
void PLVSessionContextModel::encodeWithCoder(FKCoder& coder) const {
    for (const auto& t : kTexts)
        if (const auto& v = this->*(t.field)) coder.encodeObject(FKValue(*v), t.name);
    for (const auto& f : kFlags) coder.encodeBool(this->*(f.field), f.name);
}

std::shared_ptr<PLVSessionContextModel> PLVSessionContextModel::initWithCoder(FKDecoder& decoder) {
    auto m = std::make_shared<PLVSessionContextModel>();
    for (const auto& t : kTexts) {
        FKValue v = decoder.decodeObjectOfClass(FKStringClassName, t.name);
        // Without a string under the key the field keeps the unset state it has in a new model.
        if (const std::string* s = v.asString()) (*m).*(t.field) = *s;
    }
    for (const auto& f : kFlags) (*m).*(f.field) = decoder.decodeBoolForKey(f.name);
    return m;
}

void PLVSessionContextModel::registerCodingClass() {
    // The once flag lets callers register before every use, from any thread, while the
    // registration itself runs a single time.
    static std::once_flag once;
    std::call_once(once, [] {
        FKRegisterSecureCodingClass<PLVSessionContextModel>(kPLVSessionContextModelClassName);
    });
}
