// The identifier of a record: its name and its zone.
#pragma once

#include <memory>
#include <string>

#include "cirrak/CRRecordZoneID.h"

// Pairs a record name with its zone ID as one value that can be compared, ordered and archived.
// Both fields take part in equality and in ordering, so the same name in two zones gives two
// different IDs.
class CRRecordID final : public FKObject {
  public:
    CRRecordID() = default;
    // A record of the current user's default zone.
    explicit CRRecordID(std::string recordName);
    CRRecordID(std::string recordName, CRRecordZoneID zoneID);
    static std::shared_ptr<CRRecordID> initWithRecordName(std::string recordName,
                                                          CRRecordZoneID zoneID);

    const std::string& recordName() const { return recordName_; }
    const CRRecordZoneID& zoneID() const { return zoneID_; }

    std::string className() const override { return "CRRecordID"; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<CRRecordID> initWithCoder(FKDecoder& decoder);

    friend bool operator==(const CRRecordID& a, const CRRecordID& b) {
        return a.recordName_ == b.recordName_ && a.zoneID_ == b.zoneID_;
    }
    // Sorts by zone first and by name within a zone, so the records of one zone are neighbours in
    // an ordered map: name "z" in a lower zone comes before name "a" in a higher one.
    friend bool operator<(const CRRecordID& a, const CRRecordID& b) {
        return a.zoneID_ == b.zoneID_ ? a.recordName_ < b.recordName_ : a.zoneID_ < b.zoneID_;
    }

  private:
    std::string recordName_;
    CRRecordZoneID zoneID_;
};
