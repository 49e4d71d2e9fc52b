// A record zone.
#pragma once

#include <memory>

#include "cirrak/CRRecordZoneID.h"

// Wraps a zone ID, set at construction and without a setter, in an object handed around by shared
// pointer. The ID is its only state, so initWithZoneID just moves it into a new zone.
class CRRecordZone final : public FKObject {
  public:
    explicit CRRecordZone(CRRecordZoneID zoneID) : zoneID_(std::move(zoneID)) {}
    static std::shared_ptr<CRRecordZone> initWithZoneID(CRRecordZoneID zoneID) {
        return std::make_shared<CRRecordZone>(std::move(zoneID));
    }
    static std::shared_ptr<CRRecordZone> initWithZoneName(std::string zoneName);
    static std::shared_ptr<CRRecordZone> defaultRecordZone();

    const CRRecordZoneID& zoneID() const { return zoneID_; }

    std::string className() const override { return "CRRecordZone"; }
    std::string description() const override;

  private:
    CRRecordZoneID zoneID_;
};
using CRRecordZonePtr = std::shared_ptr<CRRecordZone>;
