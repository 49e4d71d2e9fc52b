/*
 * Converts authentication configurations and credentials between memory and two outside forms: a
 * JSON object, which is read here, and a keyed archive, which is both read and written. JSON
 * passes through parseObject and readText, and one unsuitable known member makes the whole result
 * null. Archives pass through the archive and unarchive templates, which register both classes and
 * then depend on each class's encodeWithCoder and initWithCoder. Both forms use the same key
 * names, and absent texts stay empty.
 */
#include "provisa/PLVAuthentication.h"

#include <cmath>
#include <mutex>

#include "fundra/RapidJson.h"
#include "provisa/ProvisaConstants.h"

namespace {

// Limit for one JSON string, in bytes and not characters: 4096 is accepted and 4097 makes the
// input invalid.
constexpr size_t kMaxTextBytes = 4096;
constexpr size_t kMaxScopes = 32;

const char* const kClientIdentifierKey = "clientIdentifier";
const char* const kAuthorizationURLKey = "authorizationURL";
const char* const kTokenURLKey = "tokenURL";
const char* const kRedirectURLKey = "redirectURL";
const char* const kScopesKey = "scopes";
const char* const kAccessTokenKey = "accessToken";
const char* const kRefreshTokenKey = "refreshToken";
const char* const kTokenTypeKey = "tokenType";
const char* const kExpirationDateKey = "expirationDate";

// Parses the documented form: a JSON object within the size bound, or nothing.
bool parseObject(const FKData& data, FKJsonDocument& doc) {
    // The size is tested before parsing, so oversized input costs no parsing work or memory.
    if (data.empty() || data.size() > PVMaxAuthDataBytes) return false;
    // With this flag the parser stops after the first complete value, so bytes following the
    // object are ignored: "{} x" is read as "{}". Without it, such input would be a parse error.
    doc.Parse<rapidjson::kParseStopWhenDoneFlag>(reinterpret_cast<const char*>(data.data()),
                                                 data.size());
    return !doc.HasParseError() && doc.IsObject();
}

// Reads an optional string member into `out`; false when it is there but not a bounded string.
bool readText(const rapidjson::Value& object, const char* key, std::string& out) {
    auto it = object.FindMember(key);
    // An absent member counts as success and leaves `out` as it was, so callers see a
    // default-constructed, empty string.
    if (it == object.MemberEnd()) return true;
    if (!it->value.IsString() || it->value.GetStringLength() > kMaxTextBytes) return false;
    // The length is passed explicitly because a JSON string may contain an escaped NUL, at which a
    // plain C-string copy would stop.
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

std::string decodeText(FKDecoder& decoder, const char* key) {
    FKValue v = decoder.decodeObjectOfClass(FKStringClassName, key);
    return v.asString() ? *v.asString() : std::string();
}

template <class T>
std::optional<FKData> archive(const T& object) {
    // Registering here and in unarchive spares callers a set-up step before their first archive.
    PLVRegisterAuthenticationClasses();
    // The root goes to the archiver as a shared pointer, but the caller has just a reference to
    // itself, so a heap copy is made to be shared.
    auto copy = std::make_shared<T>(object);
    return FKKeyedArchiver::archivedDataWithRootObject(
        FKValue(std::static_pointer_cast<const FKObject>(copy)), true);
}

template <class T>
std::shared_ptr<T> unarchive(const FKData& data) {
    PLVRegisterAuthenticationClasses();
    // Empty or oversized data is refused before the unarchiver sees it, with the same bound as for
    // JSON.
    if (data.empty() || data.size() > PVMaxAuthDataBytes) return nullptr;
    // Names the root class and the types its fields are archived as; the date is there for the
    // credential's expiration. A field of a new type needs its class added here too.
    FKValue v = FKKeyedUnarchiver::unarchivedObjectOfClasses(
        {T::kClassName, FKStringClassName, FKArrayClassName, FKDateClassName}, data);
    // If the root is of another class than T, the cast gives null and so does this function. The
    // const is cast away below so that callers get an object they can modify.
    auto object = v.asObject<T>();
    return object ? std::const_pointer_cast<T>(object) : nullptr;
}

}  // namespace

void PLVRegisterAuthenticationClasses() {
    static std::once_flag once;
    // Threads arriving during the first call wait until both registrations are done, so none goes
    // on with one class missing.
    std::call_once(once, [] {
        FKRegisterSecureCodingClass<PLVAuthenticationConfiguration>(
            PLVAuthenticationConfiguration::kClassName);
        FKRegisterSecureCodingClass<PLVAuthenticationCredential>(
            PLVAuthenticationCredential::kClassName);
    });
}

// ---- configuration ----

std::shared_ptr<PLVAuthenticationConfiguration>
PLVAuthenticationConfiguration::authConfigurationFromPVAuthData(const FKData& data) {
    FKJsonDocument doc;
    if (!parseObject(data, doc)) return nullptr;
    auto c = std::make_shared<PLVAuthenticationConfiguration>();
    // The reads stop at the first bad member, and the partly filled object is discarded with it.
    if (!readText(doc, kClientIdentifierKey, c->clientIdentifier) ||
        !readText(doc, kAuthorizationURLKey, c->authorizationURL) ||
        !readText(doc, kTokenURLKey, c->tokenURL) ||
        !readText(doc, kRedirectURLKey, c->redirectURL))
        return nullptr;
    if (auto it = doc.FindMember(kScopesKey); it != doc.MemberEnd()) {
        // Here 32 scopes pass and 33 reject the configuration. One entry that is not a string, or
        // is too long, also rejects it, whereas initWithCoder skips non-string entries.
        if (!it->value.IsArray() || it->value.Size() > kMaxScopes) return nullptr;
        for (const auto& s : it->value.GetArray()) {
            if (!s.IsString() || s.GetStringLength() > kMaxTextBytes) return nullptr;
            c->scopes.emplace_back(s.GetString(), s.GetStringLength());
        }
    }
    return c;
}

std::shared_ptr<PLVAuthenticationConfiguration> PLVAuthenticationConfiguration::unarchivedFromData(
    const FKData& data) {
    return unarchive<PLVAuthenticationConfiguration>(data);
}

std::optional<FKData> PLVAuthenticationConfiguration::archivedData() const {
    return archive(*this);
}

// Gives the number of scopes and leaves out the client identifier and URLs.
std::string PLVAuthenticationConfiguration::description() const {
    return "<PLVAuthenticationConfiguration: scopes=" + std::to_string(scopes.size()) + ">";
}

// Scopes are compared as a sequence, so the same scopes in another order make the configurations
// unequal.
bool PLVAuthenticationConfiguration::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PLVAuthenticationConfiguration*>(&other);
    return o && o->clientIdentifier == clientIdentifier &&
           o->authorizationURL == authorizationURL && o->tokenURL == tokenURL &&
           o->redirectURL == redirectURL && o->scopes == scopes;
}

void PLVAuthenticationConfiguration::encodeWithCoder(FKCoder& coder) const {
    // Texts are written even when empty, unlike in MediaService; the decoder reads an absent and
    // an empty text alike.
    coder.encodeObject(FKValue(clientIdentifier), kClientIdentifierKey);
    coder.encodeObject(FKValue(authorizationURL), kAuthorizationURLKey);
    coder.encodeObject(FKValue(tokenURL), kTokenURLKey);
    coder.encodeObject(FKValue(redirectURL), kRedirectURLKey);
    FKArray list;
    for (const auto& s : scopes) list.emplace_back(s);
    coder.encodeObject(FKValue(list), kScopesKey);
}

std::shared_ptr<PLVAuthenticationConfiguration> PLVAuthenticationConfiguration::initWithCoder(
    FKDecoder& decoder) {
    auto c = std::make_shared<PLVAuthenticationConfiguration>();
    c->clientIdentifier = decodeText(decoder, kClientIdentifierKey);
    c->authorizationURL = decodeText(decoder, kAuthorizationURLKey);
    c->tokenURL = decodeText(decoder, kTokenURLKey);
    c->redirectURL = decodeText(decoder, kRedirectURLKey);
    FKValue list = decoder.decodeObjectOfClasses({FKArrayClassName, FKStringClassName}, kScopesKey);
    if (const FKArray* a = list.asArray()) {
        // Too many scopes fail the whole decode here, while an absent list simply leaves the
        // scopes empty.
        if (a->size() > kMaxScopes) return nullptr;
        for (const auto& s : *a)
            if (s.asString()) c->scopes.push_back(*s.asString());
    }
    return c;
}

// ---- credential ----

std::shared_ptr<PLVAuthenticationCredential>
PLVAuthenticationCredential::authCredentialFromPVAuthData(const FKData& data) {
    FKJsonDocument doc;
    if (!parseObject(data, doc)) return nullptr;
    auto c = std::make_shared<PLVAuthenticationCredential>();
    if (!readText(doc, kAccessTokenKey, c->accessToken) ||
        !readText(doc, kRefreshTokenKey, c->refreshToken) ||
        !readText(doc, kTokenTypeKey, c->tokenType))
        return nullptr;
    if (auto it = doc.FindMember(kExpirationDateKey); it != doc.MemberEnd()) {
        // The date must be a JSON number of seconds since 1970: 86400 means one day after the
        // epoch, while the string "86400" or a null rejects the credential. Leaving the member out
        // is allowed and means no expiration date.
        if (!it->value.IsNumber() || !std::isfinite(it->value.GetDouble())) return nullptr;
        c->expirationDate = FKDate::dateWithTimeIntervalSince1970(it->value.GetDouble());
    }
    return c;
}

std::shared_ptr<PLVAuthenticationCredential> PLVAuthenticationCredential::unarchivedFromData(
    const FKData& data) {
    return unarchive<PLVAuthenticationCredential>(data);
}

std::optional<FKData> PLVAuthenticationCredential::archivedData() const {
    return archive(*this);
}

// Tokens appear just as YES or NO for present or empty, so their text stays out of whatever prints
// this. The token type is printed as it is.
std::string PLVAuthenticationCredential::description() const {
    return "<PLVAuthenticationCredential: tokenType=" + tokenType +
           ", hasAccessToken=" + (accessToken.empty() ? "NO" : "YES") +
           ", hasRefreshToken=" + (refreshToken.empty() ? "NO" : "YES") + ">";
}

bool PLVAuthenticationCredential::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PLVAuthenticationCredential*>(&other);
    // The has_value comparison must come before the dates: once it holds, a date on this side
    // guarantees one on the other, so both dereferences are valid. Two credentials without a date
    // match on that point.
    return o && o->accessToken == accessToken && o->refreshToken == refreshToken &&
           o->tokenType == tokenType &&
           o->expirationDate.has_value() == expirationDate.has_value() &&
           (!expirationDate || o->expirationDate->timeIntervalSinceReferenceDate() ==
                                   expirationDate->timeIntervalSinceReferenceDate());
}

void PLVAuthenticationCredential::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(accessToken), kAccessTokenKey);
    coder.encodeObject(FKValue(refreshToken), kRefreshTokenKey);
    coder.encodeObject(FKValue(tokenType), kTokenTypeKey);
    // A missing key is how "no expiration" is stored; initWithCoder leaves the date unset when it
    // finds none.
    if (expirationDate) coder.encodeObject(FKValue(*expirationDate), kExpirationDateKey);
}

std::shared_ptr<PLVAuthenticationCredential> PLVAuthenticationCredential::initWithCoder(
    FKDecoder& decoder) {
    auto c = std::make_shared<PLVAuthenticationCredential>();
    c->accessToken = decodeText(decoder, kAccessTokenKey);
    c->refreshToken = decodeText(decoder, kRefreshTokenKey);
    c->tokenType = decodeText(decoder, kTokenTypeKey);
    if (auto d = decoder.decodeObjectOfClass(FKDateClassName, kExpirationDateKey).asDate())
        c->expirationDate = *d;
    return c;
}
