/*
 * Creates zones owned by the current user, either under a given name or as the default zone that
 * an empty CRRecordZoneID stands for.
 */
#include "cirrak/CRRecordZone.h"

#include "cirrak/CRConstants.h"

std::shared_ptr<CRRecordZone> CRRecordZone::initWithZoneName(std::string zoneName) {
    return std::make_shared<CRRecordZone>(
        CRRecordZoneID(std::move(zoneName), CRCurrentUserDefaultName));
}

std::shared_ptr<CRRecordZone> CRRecordZone::defaultRecordZone() {
    return std::make_shared<CRRecordZone>(CRRecordZoneID());
}

std::string CRRecordZone::description() const {
    return "<CRRecordZone: " + zoneID_.description() + ">";
}
