/*
 * Keeps a record's identity, its server-set system fields and two stores of values, plain and
 * encrypted. A store can start as an archive that is decoded on first access and shared between
 * copies until one of them is changed. Changed keys are tracked per store until RecordAccess
 * clears them. The coder methods save and restore the system fields alone, without the values.
 */
#include "cirrak/CRRecord.h"

#include "cirrak/CRConstants.h"
#include "cirrak/CRShare.h"
#include "cirrak/server/Server.h"

const FKDictionary& CRRecordValueStore::Pending::values() {
    // Copies of a store can share one Pending, so call_once makes concurrent first reads decode it
    // a single time while the others wait. If decoding fails, values_ stays empty and the record
    // reads as having no fields. The archive is released either way, as it is not needed again.
    std::call_once(once_, [this] {
        if (auto d = cirrak::decodeFields(archive_)) values_ = std::move(*d);
        archive_ = FKData{};
    });
    return values_;
}

FKDictionary& CRRecordValueStore::own() {
    // Must be called before a write. It copies the decoded values into this store and then lets go
    // of the shared Pending, so that a change here does not show up in other copies still reading
    // from it.
    if (pending_) {
        values_ = pending_->values();
        pending_.reset();
    }
    return values_;
}

void CRRecordValueStore::setArchive(FKData archive) {
    // Old values are dropped so they cannot mix with the archive's. changed_ is left alone;
    // clearing it is a separate step through RecordAccess::clearChanges. An empty archive means an
    // empty store with nothing to decode.
    values_.clear();
    pending_ = archive.empty() ? nullptr : std::make_shared<Pending>(std::move(archive));
}

FKValue CRRecordValueStore::objectForKey(const std::string& key) const {
    const FKDictionary& v = values();
    auto it = v.find(key);
    // A missing key gives an empty value, the same thing that setObject treats as a request to
    // remove the key.
    return it == v.end() ? FKValue() : it->second;
}

void CRRecordValueStore::setObject(const std::string& key, const FKValue& value) {
    if (value)
        own()[key] = value;
    else
        own().erase(key);
    // The key is marked after removals too, since a removed field is also a change. No comparison
    // with the old value takes place, so setting an equal value marks the key as well.
    changed_.insert(key);
}

std::vector<std::string> CRRecordValueStore::allKeys() const {
    std::vector<std::string> keys;
    for (auto& [k, v] : values()) keys.push_back(k);
    return keys;
}

CRRecord::CRRecord(std::string recordType, CRRecordID recordID)
    : recordID_(std::move(recordID)), recordType_(std::move(recordType)) {}

CRRecord::CRRecord(std::string recordType, const CRRecordZoneID& zoneID)
    : recordID_(FKUUID::UUID().UUIDString(), zoneID), recordType_(std::move(recordType)) {}

std::shared_ptr<CRRecord> CRRecord::initWithRecordType(std::string recordType,
                                                       CRRecordID recordID) {
    return std::make_shared<CRRecord>(std::move(recordType), std::move(recordID));
}

std::shared_ptr<CRRecord> CRRecord::initWithRecordType(std::string recordType,
                                                       const CRRecordZoneID& zoneID) {
    return std::make_shared<CRRecord>(std::move(recordType), zoneID);
}

std::vector<std::string> CRRecord::changedKeys() const {
    // Covers the plain fields; changes in encrypted_ are not part of this list. Taking begin and
    // end from two calls relies on changedKeys() returning a reference to the same set.
    return std::vector<std::string>(fields_.changedKeys().begin(), fields_.changedKeys().end());
}

FKValue CRRecord::localValue(const std::string& key) const {
    auto it = local_.find(key);
    return it == local_.end() ? FKValue() : it->second;
}

// Local values live outside both stores: setting one marks no key as changed, and copyInto and the
// coder leave local_ out. An empty value removes the entry.
void CRRecord::setLocalValue(const std::string& key, const FKValue& value) {
    if (value)
        local_[key] = value;
    else
        local_.erase(key);
}

void CRRecord::copyInto(CRRecord& other) const {
    other.recordID_ = recordID_;
    other.recordType_ = recordType_;
    other.creationDate_ = creationDate_;
    other.modificationDate_ = modificationDate_;
    other.changeTag_ = changeTag_;
    other.creator_ = creator_;
    // Copying a store also copies its pointer to an undecoded archive, so duplicating a record
    // does not force decoding. The set of changed keys goes along with it.
    other.fields_ = fields_;
    other.encrypted_ = encrypted_;
}

std::shared_ptr<CRRecord> CRRecord::copy() const {
    auto r = std::make_shared<CRRecord>(recordType_, recordID_);
    copyInto(*r);
    return r;
}

std::string CRRecord::description() const {
    return "<" + className() + ": recordType=" + recordType_ +
           ", recordID=" + recordID_.description() +
           ", recordChangeTag=" + (changeTag_.empty() ? std::string("(none)") : changeTag_) + ">";
}

void CRRecord::encodeSystemFieldsWithCoder(FKCoder& coder) const {
    coder.encodeObject(FKValue(recordID_.recordName()), "recordName");
    coder.encodeObject(FKValue(recordID_.zoneID().zoneName()), "zoneName");
    coder.encodeObject(FKValue(recordID_.zoneID().ownerName()), "ownerName");
    coder.encodeObject(FKValue(recordType_), "recordType");
    coder.encodeObject(FKValue(changeTag_), "changeTag");
    coder.encodeObject(FKValue(creator_), "creator");
    // A date that is not set is left out entirely; initWithCoder takes the missing key to mean no
    // date.
    if (creationDate_) coder.encodeObject(FKValue(*creationDate_), "creationDate");
    if (modificationDate_) coder.encodeObject(FKValue(*modificationDate_), "modificationDate");
}

namespace {
bool readText(FKDecoder& d, const char* key, std::string* out, bool allowEmpty) {
    FKValue v = d.decodeObjectOfClass(FKStringClassName, key);
    const std::string* s = v.asString();
    // Rejects a value that is missing, not a string or longer than 255 bytes. Empty text passes
    // where the caller allows it, as for the tag and creator of a record that has not been saved.
    if (!s || s->size() > 255 || (!allowEmpty && s->empty())) return false;
    *out = *s;
    return true;
}
}  // namespace

std::shared_ptr<CRRecord> CRRecord::initWithCoder(FKDecoder& decoder) {
    std::string name, zone, owner, type, tag, creator;
    if (!readText(decoder, "recordName", &name, false) ||
        !readText(decoder, "zoneName", &zone, false) ||
        !readText(decoder, "ownerName", &owner, false) ||
        !readText(decoder, "recordType", &type, false) ||
        !readText(decoder, "changeTag", &tag, true) ||
        !readText(decoder, "creator", &creator, true))
        return nullptr;
    CRRecordZoneID zoneID(zone, owner);
    std::shared_ptr<CRRecord> r;
    // Type and name must both match to get a CRShare. A record of the share type under another
    // name is restored as a plain CRRecord.
    if (type == CRRecordTypeShare && name == CRRecordNameZoneWideShare)
        r = std::make_shared<CRShare>(zoneID);
    else
        r = std::make_shared<CRRecord>(type, CRRecordID(name, zoneID));
    r->changeTag_ = tag;
    r->creator_ = creator;
    if (decoder.containsValueForKey("creationDate")) {
        auto d = decoder.decodeObjectOfClass(FKDateClassName, "creationDate").asDate();
        // The key is present but does not hold a date, so the whole record is refused instead of
        // being returned without one.
        if (!d) return nullptr;
        r->creationDate_ = *d;
    }
    if (decoder.containsValueForKey("modificationDate")) {
        auto d = decoder.decodeObjectOfClass(FKDateClassName, "modificationDate").asDate();
        if (!d) return nullptr;
        r->modificationDate_ = *d;
    }
    return r;
}

namespace cirrak {

void RecordAccess::setSystemFields(CRRecord& r, FKDate created, FKDate modified, std::string tag,
                                   std::string creator) {
    r.creationDate_ = created;
    r.modificationDate_ = modified;
    r.changeTag_ = std::move(tag);
    r.creator_ = std::move(creator);
}

void RecordAccess::setFieldArchive(CRRecord& r, FKData archive) {
    r.fields_.setArchive(std::move(archive));
}

void RecordAccess::setEncryptedArchive(CRRecord& r, FKData archive) {
    r.encrypted_.setArchive(std::move(archive));
}

void RecordAccess::clearChanges(CRRecord& r) {
    // Both stores have to be reset together, or keys of the other store would still count as
    // changed. The values themselves stay.
    r.fields_.changed_.clear();
    r.encrypted_.changed_.clear();
}

}  // namespace cirrak
