/*
 * Builds a one-line text of a share's metadata, with role, status and permission as names; a
 * number without a name prints as Unknown.
 */
#include "cirrak/CRShareMetadata.h"

std::string CRShareMetadata::description() const {
    return "<CRShareMetadata: container=" + containerIdentifier + ", zone=" + zoneID.description() +
           ", role=" + CRShareParticipantRoleString(participantRole) +
           ", status=" + CRShareParticipantAcceptanceStatusString(participantStatus) +
           ", permission=" + CRShareParticipantPermissionString(participantPermission) + ">";
}
