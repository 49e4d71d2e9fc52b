// Sharing a home member's record zone with the home owner, and accepting such a share on the
// owner's side. On the member's device setupShareForHomeParticipant makes sure the zone of a
// service or default-service record has a zone-wide share that the owner holds with read and
// write access, creating, repairing and (through the home framework) establishing it; on the
// owner's device acceptInvitation accepts an invitation that the home framework hands over and
// answers an acceptance token.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cirrak/CRRecord.h"
#include "cirrak/CRShare.h"
#include "domvar/DVHome.h"
#include "fundra/FKError.h"

using PVDHomeCloudShareCompletion =
    std::function<void(std::shared_ptr<DVHomeCloudShareResponse>, FKErrorPtr)>;

class PVDHomeCloudShareCreate : public std::enable_shared_from_this<PVDHomeCloudShareCreate> {
  public:
    // cloudShareForHome: / initWithHome: (nothing for no home)
    static std::shared_ptr<PVDHomeCloudShareCreate> cloudShareForHome(std::shared_ptr<DVHome> home);
    static std::shared_ptr<PVDHomeCloudShareCreate> initWithHome(std::shared_ptr<DVHome> home);

    const std::shared_ptr<DVHome>& home() const { return home_; }

    // setupShareForHomeParticipant:completion: (a record of the member's zone)
    void setupShareForHomeParticipant(const CRRecordPtr& record,
                                      PVDHomeCloudShareCompletion completion);
    // shareRecordWithOwner:completion:
    void shareRecordWithOwner(const CRSharePtr& share, PVDHomeCloudShareCompletion completion);

    // acceptInvitation:completion: only invitations for the daemon's own private container are
    // taken; the acceptance token is a fresh random UUID string.
    static void acceptInvitation(
        const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
        std::function<void(bool accepted, std::optional<std::string> token, FKErrorPtr error)>
            completion);

    explicit PVDHomeCloudShareCreate(std::shared_ptr<DVHome> home) : home_(std::move(home)) {}

  private:
    void handleMultiplePeopleOnShare(const CRSharePtr& share,
                                     PVDHomeCloudShareCompletion completion);
    void saveRecordAndShare(const CRSharePtr& share, PVDHomeCloudShareCompletion completion);

    const std::shared_ptr<DVHome> home_;
};
