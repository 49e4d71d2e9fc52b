/*
 * Implements the identifiers of zones and records, including their coding, and registers the
 * classes that can be decoded by name. A record ID contains a zone ID and encodes it as a nested
 * object, so decoding one depends on that registration. Decoding is stricter than construction:
 * names must be non-empty and within a length limit, or the result is null.
 */
#include "cirrak/CRRecordZoneID.h"

#include <mutex>

#include "cirrak/CRConstants.h"
#include "cirrak/CRRecordID.h"
#include "cirrak/CRServerChangeToken.h"

namespace {
constexpr size_t kMaxName = 255;

bool readName(FKDecoder& d, const char* key, std::string* out, bool allowEmpty) {
    FKValue v = d.decodeObjectOfClass(FKStringClassName, key);
    const std::string* s = v.asString();
    // The limit counts bytes, not characters, so a name of 200 two-byte characters is 400 bytes
    // long and is refused.
    if (!s || s->size() > kMaxName || (!allowEmpty && s->empty())) return false;
    *out = *s;
    return true;
}
}  // namespace

void CRRegisterSecureCodingClasses() {
    // The flag is local to the function, so the call works during static initialisation and from
    // several threads; later calls return without registering again.
    static std::once_flag once;
    std::call_once(once, [] {
        FKRegisterSecureCodingClass<CRRecordZoneID>("CRRecordZoneID");
        FKRegisterSecureCodingClass<CRRecordID>("CRRecordID");
        FKRegisterSecureCodingClass<CRServerChangeToken>("CRServerChangeToken");
    });
}

namespace {
// Registers the classes when this file's statics are initialised, before a container exists. The
// comma expression merely gives the call a value to store.
[[maybe_unused]] const bool registered = (CRRegisterSecureCodingClasses(), true);
}

CRRecordZoneID::CRRecordZoneID()
    : zoneName_(CRRecordZoneDefaultName), ownerName_(CRCurrentUserDefaultName) {}

CRRecordZoneID::CRRecordZoneID(std::string zoneName, std::string ownerName)
    : zoneName_(std::move(zoneName)), ownerName_(std::move(ownerName)) {
    // An empty owner means the current user. Replacing it here makes IDs built with an empty owner
    // equal to those naming CRCurrentUserDefaultName. The zone name gets no such default.
    if (ownerName_.empty()) ownerName_ = CRCurrentUserDefaultName;
}

std::shared_ptr<CRRecordZoneID> CRRecordZoneID::initWithZoneName(std::string zoneName,
                                                                 std::string ownerName) {
    return std::make_shared<CRRecordZoneID>(std::move(zoneName), std::move(ownerName));
}

std::string CRRecordZoneID::description() const {
    return "<CRRecordZoneID: zoneName=" + zoneName_ + ", ownerName=" + ownerName_ + ">";
}

bool CRRecordZoneID::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const CRRecordZoneID*>(&other);
    return o && *o == *this;
}

void CRRecordZoneID::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(zoneName_), "zoneName");
    coder.encodeObject(FKValue(ownerName_), "ownerName");
}

std::shared_ptr<CRRecordZoneID> CRRecordZoneID::initWithCoder(FKDecoder& decoder) {
    std::string zone, owner;
    if (!readName(decoder, "zoneName", &zone, false) ||
        !readName(decoder, "ownerName", &owner, false))
        return nullptr;
    return std::make_shared<CRRecordZoneID>(std::move(zone), std::move(owner));
}

CRRecordID::CRRecordID(std::string recordName) : recordName_(std::move(recordName)) {}

CRRecordID::CRRecordID(std::string recordName, CRRecordZoneID zoneID)
    : recordName_(std::move(recordName)), zoneID_(std::move(zoneID)) {}

std::shared_ptr<CRRecordID> CRRecordID::initWithRecordName(std::string recordName,
                                                           CRRecordZoneID zoneID) {
    return std::make_shared<CRRecordID>(std::move(recordName), std::move(zoneID));
}

std::string CRRecordID::description() const {
    return "<CRRecordID: " + recordName_ + ":(" + zoneID_.zoneName() + ":" + zoneID_.ownerName() +
           ")>";
}

bool CRRecordID::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const CRRecordID*>(&other);
    return o && *o == *this;
}

void CRRecordID::encodeWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(recordName_), "recordName");
    // The zone is copied into a shared object because the coder takes nested objects by pointer.
    coder.encodeObject(FKValue(std::make_shared<CRRecordZoneID>(zoneID_)), "zoneID");
}

std::shared_ptr<CRRecordID> CRRecordID::initWithCoder(FKDecoder& decoder) {
    std::string name;
    if (!readName(decoder, "recordName", &name, false)) return nullptr;
    auto zone = decoder.decodeObjectOfClass("CRRecordZoneID", "zoneID").asObject<CRRecordZoneID>();
    // A record ID without a readable zone is refused and does not fall back to the default zone,
    // where the same name could denote a different record.
    if (!zone) return nullptr;
    return std::make_shared<CRRecordID>(std::move(name), *zone);
}
