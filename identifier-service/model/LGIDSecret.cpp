/*
 * Describes, compares and archives a secret. Encoding leaves out absent optional fields, and
 * decoding turns them back into empty ones, so only the value is required for a secret to be
 * restored. Equality concerns the value and its dates, not the state of synchronization.
 */
#include "LGIDSecret.h"

#include "environment/LGLog.h"

namespace {
std::string dateText(const std::optional<FKDate>& d) {
    return d ? d->description() : "(null)";
}
}  // namespace

std::string LGIDSecret::description() const {
    return LGFormat(
        "<%@: %p, effectiveDate: %@, expirationDate: %@, isSynchronized: %@, "
        "syncStatusCode: %@>",
        className(), static_cast<const void*>(this), dateText(effectiveDate_),
        dateText(expirationDate_), isSynchronized_ ? "YES" : "NO",
        syncStatusCode_.value_or("(null)"));
}

// The synchronized flag and the status code are ignored, so the same secret before and after a
// sync compares equal. Two absent dates match, but an absent date never matches a present one.
bool LGIDSecret::isEqual(const FKObject& other) const {
    auto o = dynamic_cast<const LGIDSecret*>(&other);
    if (!o || value_ != o->value_) return false;
    // Dates are compared as exact seconds since 1970, with no tolerance.
    auto seconds = [](const std::optional<FKDate>& d) {
        return d ? std::optional<double>(d->timeIntervalSince1970()) : std::nullopt;
    };
    return seconds(effectiveDate_) == seconds(o->effectiveDate_) &&
           seconds(expirationDate_) == seconds(o->expirationDate_);
}

void LGIDSecret::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(value_), "value");
    if (effectiveDate_) coder.encodeObject(FKValue(*effectiveDate_), "effectiveDate");
    if (expirationDate_) coder.encodeObject(FKValue(*expirationDate_), "expirationDate");
    coder.encodeBool(isSynchronized_, "isSynchronized");
    if (syncStatusCode_) coder.encodeObject(FKValue(*syncStatusCode_), "syncStatusCode");
}

std::shared_ptr<LGIDSecret> LGIDSecret::initWithCoder(FKDecoder& decoder) {
    FKValue value = decoder.decodeObjectOfClass(FKStringClassName, "value");
    FKValue effective = decoder.decodeObjectOfClass(FKDateClassName, "effectiveDate");
    FKValue expiration = decoder.decodeObjectOfClass(FKDateClassName, "expirationDate");
    FKValue status = decoder.decodeObjectOfClass(FKStringClassName, "syncStatusCode");
    // A missing value or one of the wrong type fails the decoding, as does any error so far.
    // Missing dates or status are accepted.
    if (decoder.error() || !value.isString()) return nullptr;
    auto secret =
        std::make_shared<LGIDSecret>(*value.asString(), effective.asDate(), expiration.asDate(),
                                     decoder.decodeBoolForKey("isSynchronized"));
    // The constructor takes no status code, so it is set afterwards, while the secret is still
    // mutable.
    if (const std::string* s = status.asString()) secret->setSyncStatusCode(*s);
    return secret;
}

void LGIDSecret::registerCoding() {
    static const bool done = [] {
        FKRegisterSecureCodingClass<LGIDSecret>(kClassName);
        return true;
    }();
    (void)done;
}
