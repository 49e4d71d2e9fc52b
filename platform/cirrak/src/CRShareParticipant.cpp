/*
 * Turns participant codes into names for printing, and makes and copies participants. The name
 * functions take plain int64_t values, so a number outside the known constants can reach them; it
 * gives "Unknown" rather than failing. They return string literals, which the caller must not
 * free. description() joins the user and the four names in one line.
 */
#include "cirrak/CRShareParticipant.h"

const char* CRShareParticipantRoleString(int64_t role) {
    switch (role) {
        case CRShareParticipantRoleOwner:
            return "Owner";
        case CRShareParticipantRolePrivateUser:
            return "PrivateUser";
        case CRShareParticipantRolePublicUser:
            return "PublicUser";
        default:
            return "Unknown";
    }
}

const char* CRShareParticipantPermissionString(int64_t permission) {
    switch (permission) {
        case CRShareParticipantPermissionNone:
            return "None";
        case CRShareParticipantPermissionReadOnly:
            return "ReadOnly";
        case CRShareParticipantPermissionReadWrite:
            return "ReadWrite";
        default:
            return "Unknown";
    }
}

const char* CRShareParticipantAcceptanceStatusString(int64_t status) {
    switch (status) {
        case CRShareParticipantAcceptanceStatusPending:
            return "Pending";
        case CRShareParticipantAcceptanceStatusAccepted:
            return "Accepted";
        case CRShareParticipantAcceptanceStatusRemoved:
            return "Removed";
        default:
            return "Unknown";
    }
}

const char* CRShareParticipantInvitationTokenStatusString(int64_t status) {
    switch (status) {
        case CRShareParticipantInvitationTokenStatusValid:
            return "Valid";
        case CRShareParticipantInvitationTokenStatusRevoked:
            return "Revoked";
        case CRShareParticipantInvitationTokenStatusNeedsNewToken:
            return "NeedsNewToken";
        default:
            return "Unknown";
    }
}

// Sets just the name: role, permission, acceptance and token status keep the defaults of a new
// participant until they are set.
std::shared_ptr<CRShareParticipant> CRShareParticipant::participantWithUserRecordName(
    std::string name) {
    auto p = std::make_shared<CRShareParticipant>();
    p->userRecordName_ = std::move(name);
    return p;
}

// Goes through the copy constructor, so a field added to the class is carried over without a
// change here. CRShare::copy() relies on this to give its copy participants of its own.
std::shared_ptr<CRShareParticipant> CRShareParticipant::copy() const {
    return std::make_shared<CRShareParticipant>(*this);
}

std::string CRShareParticipant::description() const {
    return std::string("<CRShareParticipant: user=") + userRecordName_ +
           ", role=" + CRShareParticipantRoleString(role_) +
           ", permission=" + CRShareParticipantPermissionString(permission_) +
           ", acceptance=" + CRShareParticipantAcceptanceStatusString(acceptanceStatus_) +
           ", invitationToken=" +
           CRShareParticipantInvitationTokenStatusString(invitationTokenStatus_) + ">";
}
