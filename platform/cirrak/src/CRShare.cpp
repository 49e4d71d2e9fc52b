/*
 * Keeps the participants of a share, which is itself a record with a fixed name in its zone.
 * Participants are matched by user record name and not by pointer, so adding a user twice keeps
 * one entry and removal works with a different object for the same user.
 */
#include "cirrak/CRShare.h"

#include "cirrak/CRConstants.h"

CRShare::CRShare(const CRRecordZoneID& zoneID)
    : CRRecord(CRRecordTypeShare, CRRecordID(CRRecordNameZoneWideShare, zoneID)) {}

CRShareParticipantPtr CRShare::owner() const {
    for (auto& p : participants_)
        if (p->role() == CRShareParticipantRoleOwner) return p;
    return nullptr;
}

void CRShare::addParticipant(const CRShareParticipantPtr& participant) {
    if (!participant) return;
    for (auto& p : participants_) {
        if (p->userRecordName() == participant->userRecordName()) {
            // Replaced in place, so the participant keeps its position in the list.
            p = participant;
            return;
        }
    }
    participants_.push_back(participant);
}

void CRShare::removeParticipant(const CRShareParticipantPtr& participant) {
    if (!participant) return;
    std::erase_if(participants_, [&](const CRShareParticipantPtr& p) {
        return p->userRecordName() == participant->userRecordName();
    });
}

std::shared_ptr<CRRecord> CRShare::copy() const {
    auto s = std::make_shared<CRShare>(recordID().zoneID());
    copyInto(*s);
    s->url_ = url_;
    s->publicPermission_ = publicPermission_;
    // Participants are copied one by one: with shared pointers, an edit of the copy would change
    // this share too.
    for (auto& p : participants_) s->participants_.push_back(p->copy());
    return s;
}

std::string CRShare::description() const {
    return "<CRShare: zone=" + recordID().zoneID().description() +
           ", participants=" + std::to_string(participants_.size()) + ">";
}
