// The details of an invitation that are no secret but do not belong in the home store: the
// share's URL and the users it goes to and comes from, one small JSON file per invitation beside
// its token ("<invitations dir>/<id>.json"), written by the inviting device before it posts the
// invitation.
#include "InvitationDetails.h"

#include "Graph.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"

namespace domvar {

namespace {

constexpr size_t kMaxDetailsBytes = 16 * 1024;

std::string detailsPath(const FKUUID& invitation) {
    return invitationsDirectory() + "/" + invitation.UUIDString() + ".json";
}

}  // namespace

bool writeInvitationDetails(const FKUUID& invitation, const std::string& shareURL,
                            const std::optional<FKUUID>& user,
                            const std::optional<FKUUID>& fromUser, FKErrorPtr* error) {
    FKJsonStringBuffer buffer;
    FKJsonWriter<FKJsonStringBuffer> w(buffer);
    w.StartObject();
    w.Key("shareURL");
    w.String(shareURL.c_str(), rapidjson::SizeType(shareURL.size()));
    if (user) {
        w.Key("user");
        w.String(user->UUIDString().c_str());
    }
    if (fromUser) {
        w.Key("fromUser");
        w.String(fromUser->UUIDString().c_str());
    }
    w.EndObject();
    const std::string dir = invitationsDirectory();
    if (!FKFileManager::defaultManager()->createDirectoryAtPath(dir, true, 0700, error))
        return false;
    return FKWriteFileAtomically(detailsPath(invitation), buffer.GetString(), buffer.GetSize(),
                                 0600, error);
}

void readInvitationDetails(DVHomeCloudShareInvitation& invitation) {
    auto text = FKReadFileUpTo(detailsPath(invitation.identifier()), kMaxDetailsBytes);
    if (!text) return;
    FKJsonDocument d;
    d.Parse(text->data(), text->size());
    if (d.HasParseError() || !d.IsObject()) return;
    auto uuid = [&](const char* key) -> std::optional<FKUUID> {
        auto m = d.FindMember(key);
        if (m == d.MemberEnd() || !m->value.IsString()) return std::nullopt;
        return FKUUID::initWithUUIDString(m->value.GetString());
    };
    if (auto m = d.FindMember("shareURL"); m != d.MemberEnd() && m->value.IsString())
        invitation.setShareURL(std::string(m->value.GetString(), m->value.GetStringLength()));
    invitation.setUser(uuid("user"));
    invitation.setFromUser(uuid("fromUser"));
}

}  // namespace domvar
