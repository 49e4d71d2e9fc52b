/*
 * Three value objects, an app, an account and a pairing of the two, that can describe, compare,
 * archive and restore themselves. PVServiceResolutionInfo holds the other two by shared pointer
 * and passes description and equality on to them. Writing and reading meet only in the key
 * strings, so a key has to change on both sides at once. The readers differ in strictness: the two
 * inner types fill gaps with empty values, while the outer one returns nullptr when either part is
 * missing.
 */
#include "provisa/PVServiceResolutionInfo.h"

#include <functional>

#include "fundra/FKValue.h"

namespace {

// A missing key and a value that is not a string both come back as "", so callers cannot tell them
// from a stored empty string.
std::string text(FKDecoder& decoder, const char* key) {
    FKValue v = decoder.decodeObjectOfClass(FKStringClassName, key);
    return v.asString() ? *v.asString() : std::string();
}

// Keeps absence apart from emptiness: a missing or non-string value gives nullopt, a stored ""
// gives "".
std::optional<std::string> optionalText(FKDecoder& decoder, const char* key) {
    FKValue v = decoder.decodeObjectOfClass(FKStringClassName, key);
    if (!v.asString()) return std::nullopt;
    return *v.asString();
}

// Writes no key at all for nullopt, which optionalText reads back as nullopt, so the absent state
// survives a round trip.
void encodeOptional(FKCoder& coder, const std::optional<std::string>& v, const char* key) {
    if (v) coder.encodeObject(FKValue(*v), key);
}

std::string orNil(const std::optional<std::string>& v) {
    return v ? *v : std::string("(null)");
}

}  // namespace

std::string PVServiceAppInfo::description() const {
    std::string alternates;
    for (const auto& b : alternateBundleIDS_) alternates += (alternates.empty() ? "" : ", ") + b;
    return "<PVServiceAppInfo: serviceName: " + serviceName_ +
           " serviceBundleID: " + serviceBundleID_ + " alternateBundleIDS: (" + alternates + ")>";
}

// The cast gives null for any other class, which makes the result false. Alternates are compared
// in order, so {a, b} and {b, a} are unequal.
bool PVServiceAppInfo::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PVServiceAppInfo*>(&other);
    return o && o->serviceName_ == serviceName_ && o->serviceBundleID_ == serviceBundleID_ &&
           o->alternateBundleIDS_ == alternateBundleIDS_;
}

// Alternates are left out, which is allowed: equal objects still hash alike, and those differing
// only in alternates merely collide. The shift keeps two identical strings from cancelling to 0
// under XOR and makes swapped strings hash differently.
size_t PVServiceAppInfo::hash() const {
    return std::hash<std::string>()(serviceBundleID_) ^
           (std::hash<std::string>()(serviceName_) << 1);
}

void PVServiceAppInfo::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(serviceName_), "serviceName");
    coder.encodeObject(FKValue(serviceBundleID_), "serviceBundleID");
    FKArray ids;
    for (const auto& b : alternateBundleIDS_) ids.push_back(FKValue(b));
    coder.encodeObject(FKValue(std::move(ids)), "alternateBundleIDS");
}

// Does not fail on gaps: missing names become "", and a missing array leaves the alternates empty.
std::shared_ptr<PVServiceAppInfo> PVServiceAppInfo::initWithCoder(FKDecoder& decoder) {
    auto info = std::make_shared<PVServiceAppInfo>(text(decoder, "serviceName"),
                                                   text(decoder, "serviceBundleID"));
    // The allowed classes name the container and also the strings inside it.
    FKValue ids =
        decoder.decodeObjectOfClasses({FKArrayClassName, FKStringClassName}, "alternateBundleIDS");
    // Elements that are not strings are dropped singly, so ["a", 1, "b"] restores as {a, b}.
    if (ids.asArray())
        for (const auto& b : *ids.asArray())
            if (b.asString()) info->alternateBundleIDS_.push_back(*b.asString());
    return info;
}

std::string PVUserAccountInfo::description() const {
    return "<PVUserAccountInfo: homeUserID: " + orNil(homeUserID_) +
           " sharedUserID: " + orNil(sharedUserID_) + ">";
}

// Two absent IDs count as equal, but an absent ID differs from an empty string.
bool PVUserAccountInfo::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PVUserAccountInfo*>(&other);
    return o && o->homeUserID_ == homeUserID_ && o->sharedUserID_ == sharedUserID_;
}

void PVUserAccountInfo::encodeWithCoder(FKCoder& coder) const {
    encodeOptional(coder, homeUserID_, "homeUserID");
    encodeOptional(coder, sharedUserID_, "sharedUserID");
}

std::shared_ptr<PVUserAccountInfo> PVUserAccountInfo::initWithCoder(FKDecoder& decoder) {
    return std::make_shared<PVUserAccountInfo>(optionalText(decoder, "homeUserID"),
                                               optionalText(decoder, "sharedUserID"));
}

std::string PVServiceResolutionInfo::description() const {
    return "<PVServiceResolutionInfo: serviceAppInfo: " +
           (serviceAppInfo_ ? serviceAppInfo_->description() : std::string("(null)")) +
           " userAccountInfo: " +
           (userAccountInfo_ ? userAccountInfo_->description() : std::string("(null)")) + ">";
}

bool PVServiceResolutionInfo::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PVServiceResolutionInfo*>(&other);
    if (!o) return false;
    // Two null parts match, one null part does not, and isEqual is reached only when both pointers
    // are set. The lambda is generic because the two parts have different pointer types.
    auto same = [](const auto& a, const auto& b) {
        return (!a && !b) || (a && b && a->isEqual(*b));
    };
    return same(serviceAppInfo_, o->serviceAppInfo_) && same(userAccountInfo_, o->userAccountInfo_);
}

void PVServiceResolutionInfo::encodeWithCoder(FKCoder& coder) const {
    if (serviceAppInfo_) coder.encodeObject(FKValue(serviceAppInfo_), "serviceAppInfo");
    if (userAccountInfo_) coder.encodeObject(FKValue(userAccountInfo_), "userAccountInfo");
}

std::shared_ptr<PVServiceResolutionInfo> PVServiceResolutionInfo::initWithCoder(
    FKDecoder& decoder) {
    // The list covers the app object and what its own reader asks for, an array and strings. The
    // account below needs only strings.
    auto app = decoder
                   .decodeObjectOfClasses(
                       {PVServiceAppInfo::kClassName, FKArrayClassName, FKStringClassName},
                       "serviceAppInfo")
                   .asObject<PVServiceAppInfo>();
    auto account = decoder
                       .decodeObjectOfClasses({PVUserAccountInfo::kClassName, FKStringClassName},
                                              "userAccountInfo")
                       .asObject<PVUserAccountInfo>();
    // A part that is absent or of the wrong class arrives here as null, and a half-filled result
    // is not returned.
    if (!app || !account) return nullptr;
    return std::make_shared<PVServiceResolutionInfo>(std::move(app), std::move(account));
}
