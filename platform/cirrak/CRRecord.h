// A cloud record: identity, type and the server's metadata (creation and modification dates,
// change tag), plain fields, the encrypted value store, and values that stay in this process.
//
// Plain fields and encrypted values hold property-list values (strings, numbers, data, dates,
// UUIDs, arrays and dictionaries of them). Encrypted values are sealed on the device with the
// zone's key before they reach the cloud file; descriptions never show any field value.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cirrak/CRRecordID.h"
#include "cirrak/CRRecordZoneID.h"
#include "fundra/FKDate.h"
#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKValue.h"

namespace cirrak {
struct RecordAccess;
}

// A key-value store of fields with change tracking. A store read from the server keeps the
// stored archive and decodes it on first use (an archive that cannot be read gives no fields);
// copies share the decoded fields until one of them changes.
class CRRecordValueStore {
  public:
    CRRecordValueStore() = default;

    FKValue objectForKey(const std::string& key) const;
    // Nothing removes the key.
    void setObject(const std::string& key, const FKValue& value);
    std::vector<std::string> allKeys() const;
    const FKDictionary& values() const { return pending_ ? pending_->values() : values_; }
    const std::set<std::string>& changedKeys() const { return changed_; }

  private:
    friend struct cirrak::RecordAccess;
    // An archive decoded once, whichever thread reads it first.
    class Pending {
      public:
        explicit Pending(FKData archive) : archive_(std::move(archive)) {}
        const FKDictionary& values();

      private:
        std::once_flag once_;
        FKData archive_;
        FKDictionary values_;
    };
    // The fields to change: decodes a pending archive into the store's own dictionary.
    FKDictionary& own();
    // Fields kept as their archive until first read (none when empty).
    void setArchive(FKData archive);

    FKDictionary values_;
    std::shared_ptr<Pending> pending_;
    std::set<std::string> changed_;
};

class CRRecord : public FKObject {
  public:
    CRRecord(std::string recordType, CRRecordID recordID);
    // A record with a new random (UUID) name in the zone.
    CRRecord(std::string recordType, const CRRecordZoneID& zoneID);
    static std::shared_ptr<CRRecord> initWithRecordType(std::string recordType,
                                                        CRRecordID recordID);
    static std::shared_ptr<CRRecord> initWithRecordType(std::string recordType,
                                                        const CRRecordZoneID& zoneID);

    const CRRecordID& recordID() const { return recordID_; }
    const std::string& recordType() const { return recordType_; }
    // Set by the server when the record was first saved; nothing on a new record.
    const std::optional<FKDate>& creationDate() const { return creationDate_; }
    const std::optional<FKDate>& modificationDate() const { return modificationDate_; }
    // The server's version of the record; empty on a record that was never saved.
    const std::string& recordChangeTag() const { return changeTag_; }
    const std::string& creatorUserRecordName() const { return creator_; }

    // Plain fields.
    FKValue objectForKey(const std::string& key) const { return fields_.objectForKey(key); }
    void setObject(const std::string& key, const FKValue& value) { fields_.setObject(key, value); }
    std::vector<std::string> allKeys() const { return fields_.allKeys(); }
    std::vector<std::string> changedKeys() const;

    // The encrypted value store.
    CRRecordValueStore& encryptedValues() { return encrypted_; }
    const CRRecordValueStore& encryptedValues() const { return encrypted_; }

    // Values held with this object only: never saved, archived or copied.
    FKValue localValue(const std::string& key) const;
    void setLocalValue(const std::string& key, const FKValue& value);

    // A copy with the same identity, metadata and fields (no process-local values).
    virtual std::shared_ptr<CRRecord> copy() const;

    // Writes the system fields (record ID, type, change tag, dates, creator) into an archive;
    // initWithCoder rebuilds a record with those and no fields.
    void encodeSystemFieldsWithCoder(FKCoder& coder) const;
    static std::shared_ptr<CRRecord> initWithCoder(FKDecoder& decoder);

    std::string className() const override { return "CRRecord"; }
    // "<CRRecord: recordType=..., recordID=..., recordChangeTag=...>"; never field values.
    std::string description() const override;

  protected:
    void copyInto(CRRecord& other) const;

  private:
    friend struct cirrak::RecordAccess;
    CRRecordID recordID_;
    std::string recordType_;
    std::optional<FKDate> creationDate_;
    std::optional<FKDate> modificationDate_;
    std::string changeTag_;
    std::string creator_;
    CRRecordValueStore fields_;
    CRRecordValueStore encrypted_;
    FKDictionary local_;
};
using CRRecordPtr = std::shared_ptr<CRRecord>;
