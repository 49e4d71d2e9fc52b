/*
 * Prints, compares, archives and parses one playback pointer. A table of member pointers drives
 * the plain text fields, so all five operations walk the same list and use the same names as
 * labels and keys. The auth header, preroll flag, configuration dictionary and listening-history
 * value are handled by hand in each operation, so a new field of that kind has to be added in
 * every one. Decoding leaves a field unset when no value of the expected kind comes back, while
 * parsing from a dictionary stops at the first wrong kind and reports it.
 */
#include "plavorainterfacekit/PLVPlayerPointer.h"

#include <mutex>

const char* const kPLVPlayerPointerClassName = "PLVPlayerPointer";

namespace {

// The text fields, by name, in the order descriptions show them.
using TextField = PLVPlayerPointer::Text PLVPlayerPointer::*;
// The name serves as label in descriptions, as archive key and as dictionary key, so renaming one
// makes the value in existing archives and incoming dictionaries go unnoticed.
struct NamedField {
    const char* name;
    TextField field;
};
constexpr NamedField kTextFields[] = {
    {"sessionIdentifier", &PLVPlayerPointer::sessionIdentifier},
    {"appBundleIdentifier", &PLVPlayerPointer::appBundleIdentifier},
    {"appServiceID", &PLVPlayerPointer::appServiceID},
    {"userAccountHomeUserID", &PLVPlayerPointer::userAccountHomeUserID},
    {"requesterHomeUserID", &PLVPlayerPointer::requesterHomeUserID},
    {"userActivityPersistentID", &PLVPlayerPointer::userActivityPersistentID},
    {"endpointIdentifier", &PLVPlayerPointer::endpointIdentifier},
    {"cachedEndpointConfigurationURL", &PLVPlayerPointer::cachedEndpointConfigurationURL},
    {"veskLanguageCode", &PLVPlayerPointer::veskLanguageCode},
};
// Kept out of kTextFields because description() prints the table's values in full, while this one
// is shown as "<set>" or "(null)".
constexpr const char* kSessionAuthHeaderKey = "sessionAuthHeader";
constexpr const char* kPrerollKey = "preroll";
constexpr const char* kConfigurationDictionaryKey = "cachedEndpointConfigurationDictionary";
constexpr const char* kSpeakerKey = "speakerUpdateListeningHistory";

}  // namespace

std::string PLVPlayerPointer::description() const {
    std::string out = "<PLVPlayerPointer:";
    for (const auto& f : kTextFields) {
        const Text& v = this->*(f.field);
        out += std::string(" ") + f.name + "=" + (v ? *v : "(null)");
    }
    out += std::string(" preroll=") + (preroll ? "YES" : "NO");
    out += std::string(" cachedConfiguration=") +
           (cachedEndpointConfigurationDictionary ? "YES" : "NO");
    out += " speakerUpdateListeningHistory=" +
           (speakerUpdateListeningHistory ? speakerUpdateListeningHistory.description() : "(null)");
    out += std::string(" sessionAuthHeader=") + (sessionAuthHeader ? "<set>" : "(null)") + ">";
    return out;
}

// Any other type compares unequal through the failed cast. The text fields are optionals, so an
// unset field differs from one holding an empty string.
bool PLVPlayerPointer::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PLVPlayerPointer*>(&other);
    if (!o) return false;
    for (const auto& f : kTextFields)
        if (this->*(f.field) != o->*(f.field)) return false;
    return preroll == o->preroll &&
           cachedEndpointConfigurationDictionary == o->cachedEndpointConfigurationDictionary &&
           speakerUpdateListeningHistory == o->speakerUpdateListeningHistory &&
           sessionAuthHeader == o->sessionAuthHeader;
}

// Unset optional fields are left out of the archive, which lets initWithCoder() restore them as
// unset. The preroll flag has no unset state and is written every time.
void PLVPlayerPointer::encodeWithCoder(FKCoder& coder) const {
    for (const auto& f : kTextFields)
        if (const Text& v = this->*(f.field)) coder.encodeObject(FKValue(*v), f.name);
    if (sessionAuthHeader) coder.encodeObject(FKValue(*sessionAuthHeader), kSessionAuthHeaderKey);
    coder.encodeBool(preroll, kPrerollKey);
    if (cachedEndpointConfigurationDictionary)
        coder.encodeObject(FKValue(*cachedEndpointConfigurationDictionary),
                           kConfigurationDictionaryKey);
    if (speakerUpdateListeningHistory)
        coder.encodeObject(speakerUpdateListeningHistory, kSpeakerKey);
}

std::shared_ptr<PLVPlayerPointer> PLVPlayerPointer::initWithCoder(FKDecoder& decoder) {
    auto p = std::make_shared<PLVPlayerPointer>();
    auto text = [&](const char* key, Text& out) {
        FKValue v = decoder.decodeObjectOfClass(FKStringClassName, key);
        if (const std::string* s = v.asString()) out = *s;
    };
    for (const auto& f : kTextFields) text(f.name, (*p).*(f.field));
    text(kSessionAuthHeaderKey, p->sessionAuthHeader);
    p->preroll = decoder.decodeBoolForKey(kPrerollKey);
    // The list names the dictionary itself and the classes of the values it may hold. A string or
    // array directly under this key passes the list but fails asDictionary(), so the field stays
    // unset.
    FKValue config = decoder.decodeObjectOfClasses(
        {FKDictionaryClassName, FKArrayClassName, FKStringClassName, FKNumberClassName,
         FKNullClassName, FKDataClassName, FKDateClassName, FKUUIDClassName},
        kConfigurationDictionaryKey);
    if (const FKDictionary* d = config.asDictionary())
        p->cachedEndpointConfigurationDictionary = *d;
    FKValue speaker = decoder.decodeObjectOfClass(FKNumberClassName, kSpeakerKey);
    // Left empty when no number was archived, so "not stated" survives a round trip and stays
    // distinct from NO.
    if (speaker.isNumber()) p->speakerUpdateListeningHistory = speaker;
    return p;
}

void PLVPlayerPointer::registerCodingClass() {
    static std::once_flag once;
    std::call_once(
        once, [] { FKRegisterSecureCodingClass<PLVPlayerPointer>(kPLVPlayerPointerClassName); });
}

// Missing keys and null values leave a field at its default, and unknown keys are ignored. The
// first value of the wrong kind ends the parse with nullptr; a number under sessionIdentifier, for
// instance, gives the error "sessionIdentifier" is not a string.
std::shared_ptr<PLVPlayerPointer> PLVPlayerPointer::pointerFromDictionary(
    const FKDictionary& fields, std::string* error) {
    auto fail = [&](const std::string& key, const char* kind) -> std::shared_ptr<PLVPlayerPointer> {
        if (error) *error = "\"" + key + "\" is not " + kind;
        return nullptr;
    };
    auto p = std::make_shared<PLVPlayerPointer>();
    auto text = [&](const char* key, Text& out) -> bool {
        auto it = fields.find(key);
        if (it == fields.end() || it->second.isNull()) return true;
        const std::string* s = it->second.asString();
        if (!s) return false;
        out = *s;
        return true;
    };
    for (const auto& f : kTextFields)
        if (!text(f.name, (*p).*(f.field))) return fail(f.name, "a string");
    if (!text(kSessionAuthHeaderKey, p->sessionAuthHeader))
        return fail(kSessionAuthHeaderKey, "a string");
    if (auto it = fields.find(kPrerollKey); it != fields.end() && !it->second.isNull()) {
        if (!it->second.asBool()) return fail(kPrerollKey, "a boolean");
        p->preroll = *it->second.asBool();
    }
    if (auto it = fields.find(kSpeakerKey); it != fields.end() && !it->second.isNull()) {
        if (!it->second.asBool()) return fail(kSpeakerKey, "a boolean");
        // Stores the value object instead of a plain bool, since this field has to tell unset from
        // false.
        p->speakerUpdateListeningHistory = it->second;
    }
    if (auto it = fields.find(kConfigurationDictionaryKey);
        it != fields.end() && !it->second.isNull()) {
        if (!it->second.asDictionary()) return fail(kConfigurationDictionaryKey, "an object");
        p->cachedEndpointConfigurationDictionary = *it->second.asDictionary();
    }
    return p;
}
