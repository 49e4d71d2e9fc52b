/*
 * Builds identifier schemes from client options or from a bare type, derives their storage and
 * time limits, and converts them to dictionaries and archives. Both client constructors fill the
 * fields first, then apply the lifespan override, and compute localHash last, because the hash
 * covers what the override may change. Decoding takes a different path: it restores the stored
 * fields and hashes as they are, with no override and no new hash. Equality starts from the hash,
 * so a field changed after construction leaves localHash stale until it is calculated again.
 */
#include "LGIDScheme.h"

#include <strings.h>

#include <cstdio>
#include <limits>

#include "LGIDCommon.h"
#include "environment/LGConstants.h"
#include "environment/LGFrameworkEnvironment.h"
#include "environment/LGLog.h"
#include "fundra/FKUserDefaults.h"

namespace {

bool equalsIgnoringCase(const FKValue& v, const char* text) {
    const std::string* s = v.asString();
    return s && strcasecmp(s->c_str(), text) == 0;
}

// A value that is not an array gives nullopt, while an array without strings gives an empty list.
// Elements of other kinds are dropped silently, so the result can be shorter than the input.
std::optional<std::vector<std::string>> stringList(const FKValue& v) {
    const FKArray* a = v.asArray();
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *a)
        if (const std::string* s = e.asString()) out.push_back(*s);
    return out;
}

std::optional<std::string> stringValue(const FKValue& v) {
    if (const std::string* s = v.asString()) return *s;
    return std::nullopt;
}

FKValue listValue(const std::vector<std::string>& list) {
    FKArray a;
    for (const auto& s : list) a.push_back(FKValue(s));
    return FKValue(std::move(a));
}

// The low 32 bits, sign-extended back to 64 when decoded.
int64_t low32(uint64_t v) {
    // Going through int32_t makes bit 31 the sign: 0x1ffffffff becomes -1, and 0x100000005 becomes
    // 5.
    return int64_t(int32_t(uint32_t(v & 0xffffffffu)));
}

}  // namespace

uint64_t LGStringHash(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    // Reading bytes as unsigned char keeps those above 127 from being sign-extended into the upper
    // bits of the hash. The multiplication wraps modulo 2^64, which unsigned arithmetic defines.
    // Empty text returns the start value, not zero.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::shared_ptr<LGIDScheme> LGIDScheme::initWithNamespace(const std::string& idNamespace,
                                                          const FKValue& options) {
    auto s = std::make_shared<LGIDScheme>();
    s->idNamespace = idNamespace;
    // Without a dictionary the scheme is a plain client scheme: fixed rotation and lifespan 0,
    // unless the override changes them.
    if (!options.isDictionary()) {
        s->idType = LGIDTypeClient;
    } else {
        // Daily rotation takes precedence over a given lifespan: rotation "daily" with lifespan
        // 3600 still yields 86400, the seconds in a day. A missing or different rotation text
        // selects the fixed schedule.
        if (equalsIgnoringCase(options.objectForKey(LGIDSchemeOptionRotation), "daily")) {
            s->rotationSchedule = LGIDRotationDaily;
            s->lifespan = 86400;
        } else {
            s->rotationSchedule = LGIDRotationFixed;
            FKValue lifespan = options.objectForKey(LGIDSchemeOptionLifespan);
            // Lifespan 0 means no rotation; the pool size, the future limit and the span
            // calculation each treat it separately.
            s->lifespan = lifespan.isNone() ? 0 : lifespan.integerValue();
        }
        s->correlations = stringList(options.objectForKey(LGIDSchemeOptionCorrelations));
        s->version = stringValue(options.objectForKey(LGIDSchemeOptionVersion));
        FKValue type = options.objectForKey(LGIDSchemeOptionType);
        // Both spellings select a user scheme, in upper or lower case. A missing or unknown type
        // falls back to client.
        s->idType = equalsIgnoringCase(type, "userid") || equalsIgnoringCase(type, "user")
                        ? LGIDTypeUser
                        : LGIDTypeClient;
        s->explicitContainerIdentifier =
            stringValue(options.objectForKey(LGIDSchemeOptionContainer));
    }
    s->applyLifespanOverride();
    s->localHash = s->calculateHash();
    return s;
}

std::shared_ptr<LGIDScheme> LGIDScheme::initWithNamespace(const std::string& idNamespace,
                                                          int64_t idType) {
    auto s = std::make_shared<LGIDScheme>();
    s->idNamespace = idNamespace;
    s->idType = idType;
    s->applyLifespanOverride();
    s->localHash = s->calculateHash();
    return s;
}

// Lets an internal build replace the lifespan through user defaults. A positive value also forces
// the fixed schedule, so even a daily scheme then rotates by the overriding number of seconds.
void LGIDScheme::applyLifespanOverride() {
    if (!LGFrameworkEnvironment::isInternalBuild()) return;
    auto defaults = FKUserDefaults::initWithSuiteName(kTallyidBundleIdentifier);
    if (!defaults) return;
    char key[512];
    std::snprintf(key, sizeof key, "LGIDServiceLifespanOverride~%s", namespaceString().c_str());
    int64_t value = defaults->integerForKey(key);
    // Zero counts as not set and falls back to the key shared by all namespaces. A negative value
    // for the namespace blocks that fallback and is then ignored by the check below.
    if (value == 0) value = defaults->integerForKey("LGIDServiceLifespanOverride");
    if (value > 0) {
        rotationSchedule = LGIDRotationFixed;
        lifespan = value;
    }
}

std::string LGIDScheme::containerIdentifier() const {
    if (explicitContainerIdentifier) return *explicitContainerIdentifier;
    if (idType == LGIDTypeUser) return kLGIDUserSchemeContainer;
    return LGFrameworkEnvironment::sharedEnvironment()->hostProcessBundleIdentifier();
}

// Aims to cover 2764800 seconds, or 32 days, with one slot per lifespan, clamped to between 3 and
// 32. A lifespan of 86400 gives 32 slots, 604800 gives 4, and 2592000 gives 1, which is raised to
// 3. A scheme that does not rotate needs a single slot; the early return also prevents a division
// by zero.
uint64_t LGIDScheme::storagePoolSize() const {
    if (lifespan == 0) return 1;
    uint64_t q = 2764800ull / uint64_t(lifespan);
    if (q < 3) q = 3;
    if (q > 32) q = 32;
    return q;
}

double LGIDScheme::maxPastTimeInterval() const {
    return 2.0 * double(lifespan);
}

// The future gets what the pool has left after two lifespans of past. For a daily scheme that is
// 32 * 86400 - 172800 = 2592000 seconds, or 30 days. The minimum of 3 slots keeps at least one
// lifespan here.
double LGIDScheme::maxFutureTimeInterval() const {
    if (lifespan == 0) return std::numeric_limits<double>::max();
    return double(storagePoolSize() * uint64_t(lifespan)) - maxPastTimeInterval();
}

// Combines the parts with XOR, so the order of the correlations does not affect the result and a
// correlation listed twice cancels out. The container enters in resolved form, which for a client
// scheme without an explicit one means the host process's bundle identifier. Topics and isDefault
// are left out.
uint64_t LGIDScheme::calculateHash() const {
    uint64_t h = (idNamespace ? LGStringHash(*idNamespace) : 0) ^ uint64_t(lifespan) ^
                 uint64_t(rotationSchedule) ^ (version ? LGStringHash(*version) : 0) ^
                 uint64_t(idType) ^ LGStringHash(containerIdentifier());
    if (correlations)
        for (const auto& c : *correlations) h ^= LGStringHash(c);
    return h;
}

FKDictionary LGIDScheme::dictionaryRepresentation() const {
    FKDictionary d;
    if (idNamespace) d[LGIDSchemeOptionNamespace] = *idNamespace;
    d[LGIDSchemeOptionType] = idType == LGIDTypeUser ? "user" : "client";
    // Writes either the rotation or the lifespan, never both, since "daily" already implies 86400
    // seconds. A fixed scheme with lifespan 0 writes neither.
    if (rotationSchedule == LGIDRotationDaily)
        d[LGIDSchemeOptionRotation] = "daily";
    else if (lifespan > 0)
        d[LGIDSchemeOptionLifespan] = lifespan;
    if (correlations && !correlations->empty())
        d[LGIDSchemeOptionCorrelations] = listValue(*correlations);
    if (topics && !topics->empty()) d[LGIDSchemeOptionTopics] = listValue(*topics);
    if (version) d[LGIDSchemeOptionVersion] = *version;
    d[LGIDSchemeOptionContainer] = containerIdentifier();
    if (isDefault) d[LGIDSchemeOptionDefault] = true;
    return d;
}

std::string LGIDScheme::description() const {
    std::string corr = correlations ? listValue(*correlations).description() : "(null)";
    return LGFormat("<%@: %p, namespace: %@, lifespan: %lld correlations: %@ >", className(),
                    static_cast<const void*>(this), namespaceString(), (long long)lifespan, corr);
}

// The hash check comes first because it is cheap, and it brings in the rotation schedule, which is
// not compared below. Topics and isDefault play no part. The field comparisons treat an absent
// optional like an empty one, and correlations must match in order.
bool LGIDScheme::isEqual(const FKObject& other) const {
    auto o = dynamic_cast<const LGIDScheme*>(&other);
    if (!o || hash() != o->hash()) return false;
    return idNamespace == o->idNamespace && lifespan == o->lifespan && idType == o->idType &&
           correlations.value_or(std::vector<std::string>{}) ==
               o->correlations.value_or(std::vector<std::string>{}) &&
           version.value_or("") == o->version.value_or("") &&
           explicitContainerIdentifier.value_or("") == o->explicitContainerIdentifier.value_or("");
}

void LGIDScheme::encodeWithCoder(FKCoder& coder) const {
    if (idNamespace) coder.encodeObject(FKValue(*idNamespace), LGIDSchemeOptionNamespace);
    coder.encodeInt64(int64_t(int32_t(idType)), LGIDSchemeOptionType);
    coder.encodeInt64(int64_t(int32_t(rotationSchedule)), LGIDSchemeOptionRotation);
    coder.encodeInt64(lifespan, LGIDSchemeOptionLifespan);
    if (correlations) coder.encodeObject(listValue(*correlations), LGIDSchemeOptionCorrelations);
    if (version) coder.encodeObject(FKValue(*version), LGIDSchemeOptionVersion);
    // The resolved container is stored, so a decoded scheme has it as an explicit container and no
    // longer depends on which process hosts it.
    coder.encodeObject(FKValue(containerIdentifier()), LGIDSchemeOptionContainer);
    if (topics) coder.encodeObject(listValue(*topics), LGIDSchemeOptionTopics);
    coder.encodeBool(isDefault, LGIDSchemeOptionDefault);
    coder.encodeInt64(low32(localHash), "localHash");
    coder.encodeInt64(low32(correlationHash), "correlationHash");
}

std::shared_ptr<LGIDScheme> LGIDScheme::initWithCoder(FKDecoder& decoder) {
    auto s = std::make_shared<LGIDScheme>();
    const std::vector<std::string> strings{FKStringClassName};
    // List fields need both classes allowed: the array itself and the strings inside it.
    const std::vector<std::string> lists{FKArrayClassName, FKStringClassName};
    s->idNamespace = stringValue(decoder.decodeObjectOfClasses(strings, LGIDSchemeOptionNamespace));
    s->idType = int64_t(int32_t(decoder.decodeInt64ForKey(LGIDSchemeOptionType)));
    s->rotationSchedule = int64_t(int32_t(decoder.decodeInt64ForKey(LGIDSchemeOptionRotation)));
    s->lifespan = decoder.decodeInt64ForKey(LGIDSchemeOptionLifespan);
    s->correlations =
        stringList(decoder.decodeObjectOfClasses(lists, LGIDSchemeOptionCorrelations));
    s->version = stringValue(decoder.decodeObjectOfClasses(strings, LGIDSchemeOptionVersion));
    s->explicitContainerIdentifier =
        stringValue(decoder.decodeObjectOfClasses(strings, LGIDSchemeOptionContainer));
    s->topics = stringList(decoder.decodeObjectOfClasses(lists, LGIDSchemeOptionTopics));
    s->isDefault = decoder.decodeBoolForKey(LGIDSchemeOptionDefault);
    s->localHash = uint64_t(int64_t(int32_t(decoder.decodeInt64ForKey("localHash"))));
    s->correlationHash = uint64_t(int64_t(int32_t(decoder.decodeInt64ForKey("correlationHash"))));
    // One check after the last read covers all the fields: a decoding error discards the whole
    // scheme instead of returning a partly filled one.
    if (decoder.error()) return nullptr;
    return s;
}

// The function-local static runs the registration once, even when several threads make the first
// call together.
void LGIDScheme::registerCoding() {
    static const bool done = [] {
        FKRegisterSecureCodingClass<LGIDScheme>(kClassName);
        return true;
    }();
    (void)done;
}
