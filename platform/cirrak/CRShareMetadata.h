// What a share URL resolves to for the signed-in account: the container, the share, the zone,
// the owner and this account's role, acceptance and permission.
#pragma once

#include <memory>
#include <string>

#include "cirrak/CRShare.h"

class CRShareMetadata final : public FKObject {
  public:
    std::string containerIdentifier;
    CRSharePtr share;
    CRRecordZoneID zoneID;
    std::string ownerUserRecordName;
    int64_t participantRole = CRShareParticipantRoleUnknown;
    int64_t participantStatus = CRShareParticipantAcceptanceStatusUnknown;
    int64_t participantPermission = CRShareParticipantPermissionUnknown;

    std::string className() const override { return "CRShareMetadata"; }
    std::string description() const override;

    // The share URL and the invitation token it was fetched with (never described).
    std::string shareURL;
    std::string invitationToken;
};
using CRShareMetadataPtr = std::shared_ptr<CRShareMetadata>;
