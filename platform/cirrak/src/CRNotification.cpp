/*
 * Writes and reads the dictionary form of a push notification. The builder produces a database
 * notification, and the parser accepts such a dictionary field by field, returning null as soon as
 * one field is missing or malformed. The notification object is created after the shared fields
 * have been checked, and its members are filled in last.
 */
#include "cirrak/CRNotification.h"

#include "cirrak/CRConstants.h"
#include "fundra/FKUUID.h"

namespace {
constexpr size_t kMaxText = 1024;

bool text(const FKValue& v, std::string* out, bool required) {
    // An absent optional value counts as success and leaves *out unchanged, so the caller's string
    // stays empty. A value that is present must still be a string of at most 1024 bytes, even when
    // optional.
    if (!v) return !required;
    const std::string* s = v.asString();
    if (!s || s->size() > kMaxText) return false;
    *out = *s;
    return true;
}
}  // namespace

FKDictionary CRNotification::remoteNotificationDictionary(const std::string& containerIdentifier,
                                                          const std::string& subscriptionID,
                                                          int64_t databaseScope) {
    FKDictionary cr{{"typ", FKValue(int64_t{CRNotificationTypeDatabase})},
                    {"ce", FKValue(containerIdentifier)},
                    {"sid", FKValue(subscriptionID)},
                    {"nid", FKValue(FKUUID::UUID().UUIDString())},
                    {"dbs", FKValue(databaseScope)}};
    FKDictionary aps{{"content-available", FKValue(int64_t{1})}};
    return FKDictionary{{"cr", FKValue(std::move(cr))}, {"aps", FKValue(std::move(aps))}};
}

std::shared_ptr<const CRNotification> CRNotification::notificationFromRemoteNotificationDictionary(
    const FKDictionary& userInfo) {
    auto it = userInfo.find("cr");
    if (it == userInfo.end() || !it->second.isDictionary()) return nullptr;
    const FKValue& cr = it->second;
    FKValue type = cr.objectForKey("typ");
    auto t = type.asInt64();
    // The number may be held as unsigned. Limiting it to below 16 keeps the cast exact, and the
    // next line applies the real range: an unsigned 9 gets through here and is then judged like a
    // signed 9.
    if (!t && type.asUInt64() && *type.asUInt64() < 16) t = static_cast<int64_t>(*type.asUInt64());
    if (!t || *t < CRNotificationTypeQuery || *t > CRNotificationTypeDatabase) return nullptr;
    std::string container, sid, nid;
    if (!text(cr.objectForKey("ce"), &container, true) ||
        !text(cr.objectForKey("sid"), &sid, false) || !text(cr.objectForKey("nid"), &nid, false))
        return nullptr;
    std::shared_ptr<CRNotification> n;
    if (*t == CRNotificationTypeDatabase) {
        FKValue scope = cr.objectForKey("dbs");
        if (!scope.isNumber()) return nullptr;
        int64_t s = scope.integerValue();
        // The scope is mandatory for database notifications and must name a known database; the
        // builder does not check this itself.
        if (s < CRDatabaseScopePublic || s > CRDatabaseScopeShared) return nullptr;
        auto db = std::make_shared<CRDatabaseNotification>();
        db->scope_ = s;
        n = db;
    } else {
        n = std::make_shared<CRNotification>();
    }
    n->type_ = *t;
    n->container_ = container;
    n->subscriptionID_ = sid;
    n->notificationID_ = nid;
    return n;
}

std::string CRNotification::description() const {
    return "<" + className() + ": type=" + std::to_string(type_) + ", container=" + container_ +
           ", subscriptionID=" + subscriptionID_ + ">";
}
