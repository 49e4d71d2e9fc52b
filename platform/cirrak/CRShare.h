// A zone-wide share: the share record of a zone (name CRRecordNameZoneWideShare, type
// CRRecordTypeShare) with its participants and, once saved, its URL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cirrak/CRRecord.h"
#include "cirrak/CRShareParticipant.h"

class CRShare final : public CRRecord {
  public:
    // A new zone-wide share of the zone; its record ID is derived from the zone.
    explicit CRShare(const CRRecordZoneID& zoneID);
    static std::shared_ptr<CRShare> initWithRecordZoneID(const CRRecordZoneID& zoneID) {
        return std::make_shared<CRShare>(zoneID);
    }

    // Empty until the server saved the share.
    const std::string& URL() const { return url_; }
    int64_t publicPermission() const { return publicPermission_; }
    void setPublicPermission(int64_t permission) { publicPermission_ = permission; }

    const std::vector<CRShareParticipantPtr>& participants() const { return participants_; }
    // The participant of role owner, or nullptr.
    CRShareParticipantPtr owner() const;
    // Adds the participant, replacing one of the same account.
    void addParticipant(const CRShareParticipantPtr& participant);
    void removeParticipant(const CRShareParticipantPtr& participant);

    std::shared_ptr<CRRecord> copy() const override;
    std::string className() const override { return "CRShare"; }
    std::string description() const override;

  private:
    friend struct cirrak::RecordAccess;
    std::string url_;
    int64_t publicPermission_ = 1;
    std::vector<CRShareParticipantPtr> participants_;
};
using CRSharePtr = std::shared_ptr<CRShare>;
