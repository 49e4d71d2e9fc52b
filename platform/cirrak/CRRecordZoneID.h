// The identifier of a record zone: its name and the user record name of its owner
// (CRCurrentUserDefaultName for the signed-in user).
#pragma once

#include <memory>
#include <string>

#include "fundra/FKKeyedArchiver.h"

class CRRecordZoneID final : public FKObject {
  public:
    CRRecordZoneID();  // the default zone of the current user
    CRRecordZoneID(std::string zoneName, std::string ownerName);
    static std::shared_ptr<CRRecordZoneID> initWithZoneName(std::string zoneName,
                                                            std::string ownerName);

    const std::string& zoneName() const { return zoneName_; }
    const std::string& ownerName() const { return ownerName_; }

    std::string className() const override { return "CRRecordZoneID"; }
    // "<CRRecordZoneID: zoneName=..., ownerName=...>"
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<CRRecordZoneID> initWithCoder(FKDecoder& decoder);

    friend bool operator==(const CRRecordZoneID& a, const CRRecordZoneID& b) {
        return a.zoneName_ == b.zoneName_ && a.ownerName_ == b.ownerName_;
    }
    friend bool operator<(const CRRecordZoneID& a, const CRRecordZoneID& b) {
        return a.ownerName_ != b.ownerName_ ? a.ownerName_ < b.ownerName_
                                            : a.zoneName_ < b.zoneName_;
    }

  private:
    std::string zoneName_;
    std::string ownerName_;
};

// Registers the archive coding of the framework's archivable classes (zone IDs, record IDs,
// change tokens, share participants). Idempotent; every decode path calls it too.
void CRRegisterSecureCodingClasses();
