// One participant of a share: whose account (user record name), role, permission, acceptance
// and the state of its invitation token. The invitation token itself is only on the owner's
// copy of a share right after a save, and is never described.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKObject.h"

enum CRShareParticipantRole : int64_t {
    CRShareParticipantRoleUnknown = 0,
    CRShareParticipantRoleOwner = 1,
    CRShareParticipantRolePrivateUser = 3,
    CRShareParticipantRolePublicUser = 4,
};
enum CRShareParticipantPermission : int64_t {
    CRShareParticipantPermissionUnknown = 0,
    CRShareParticipantPermissionNone = 1,
    CRShareParticipantPermissionReadOnly = 2,
    CRShareParticipantPermissionReadWrite = 3,
};
enum CRShareParticipantAcceptanceStatus : int64_t {
    CRShareParticipantAcceptanceStatusUnknown = 0,
    CRShareParticipantAcceptanceStatusPending = 1,
    CRShareParticipantAcceptanceStatusAccepted = 2,
    CRShareParticipantAcceptanceStatusRemoved = 3,
};
enum CRShareParticipantInvitationTokenStatus : int64_t {
    CRShareParticipantInvitationTokenStatusUnknown = 0,
    CRShareParticipantInvitationTokenStatusValid = 1,
    CRShareParticipantInvitationTokenStatusRevoked = 2,
    CRShareParticipantInvitationTokenStatusNeedsNewToken = 3,
};
// Text forms: "Unknown", "Owner", "PrivateUser", "PublicUser"; "Unknown", "None", "ReadOnly",
// "ReadWrite"; "Unknown", "Pending", "Accepted", "Removed"; "Unknown", "Valid", "Revoked",
// "NeedsNewToken".
const char* CRShareParticipantRoleString(int64_t role);
const char* CRShareParticipantPermissionString(int64_t permission);
const char* CRShareParticipantAcceptanceStatusString(int64_t status);
const char* CRShareParticipantInvitationTokenStatusString(int64_t status);

class CRShareParticipant final : public FKObject {
  public:
    // A private participant for the account whose user record has this name.
    static std::shared_ptr<CRShareParticipant> participantWithUserRecordName(std::string name);

    const std::string& userRecordName() const { return userRecordName_; }
    int64_t role() const { return role_; }
    void setRole(int64_t role) { role_ = role; }
    int64_t permission() const { return permission_; }
    void setPermission(int64_t permission) { permission_ = permission; }
    int64_t acceptanceStatus() const { return acceptanceStatus_; }
    int64_t invitationTokenStatus() const { return invitationTokenStatus_; }
    bool wantsNewInvitationToken() const { return wantsNewInvitationToken_; }
    void setWantsNewInvitationToken(bool wants) { wantsNewInvitationToken_ = wants; }
    // The clear invitation token (owner's copy after a save only); empty otherwise.
    const std::string& invitationToken() const { return invitationToken_; }

    std::shared_ptr<CRShareParticipant> copy() const;
    std::string className() const override { return "CRShareParticipant"; }
    std::string description() const override;

  private:
    friend struct CRShareParticipantAccess;
    std::string userRecordName_;
    int64_t role_ = CRShareParticipantRolePrivateUser;
    int64_t permission_ = CRShareParticipantPermissionReadOnly;
    int64_t acceptanceStatus_ = CRShareParticipantAcceptanceStatusPending;
    int64_t invitationTokenStatus_ = CRShareParticipantInvitationTokenStatusUnknown;
    bool wantsNewInvitationToken_ = false;
    std::string invitationToken_;
};
using CRShareParticipantPtr = std::shared_ptr<CRShareParticipant>;

// Lets the server set the fields a client cannot.
struct CRShareParticipantAccess {
    static void set(CRShareParticipant& p, std::string userRecordName, int64_t acceptance,
                    int64_t tokenStatus, std::string token) {
        p.userRecordName_ = std::move(userRecordName);
        p.acceptanceStatus_ = acceptance;
        p.invitationTokenStatus_ = tokenStatus;
        p.invitationToken_ = std::move(token);
    }
};
