/*
 * Walks a zone's share through a chain of asynchronous steps until the home owner has it. The
 * chain fetches the share, then saves a new one, repairs the existing one or passes it on as it
 * is, and most paths end in shareRecordWithOwner, which asks the home to establish it. Each step
 * hands the same completion to the next, and the callbacks hold the object so that it outlives the
 * caller's reference. Accepting an invitation is a separate static chain that needs no home: check
 * the container, fetch the metadata, accept.
 */
#include "PVDHomeCloudShareCreate.h"

#include "CRContainer+PVDCloudDataContainer.h"
#include "CRDatabase+PVDCloudDatabase.h"
#include "PVDFetchCRDataOptions.h"
#include "PVDLogFacility.h"
#include "cirrak/CRConstants.h"
#include "cirrak/CRContainer.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/CRError.h"
#include "provisa/ProvisaConstants.h"

namespace {

// PVErrorDomain 1 without a message.
FKErrorPtr invalidArgument() {
    return FKError::errorWithDomain(PVErrorDomain, PVErrorInvalidArgument);
}

std::shared_ptr<CRContainer> privateContainer() {
    return PVDCirrakContainer();
}

}  // namespace

std::shared_ptr<PVDHomeCloudShareCreate> PVDHomeCloudShareCreate::cloudShareForHome(
    std::shared_ptr<DVHome> home) {
    return initWithHome(std::move(home));
}

std::shared_ptr<PVDHomeCloudShareCreate> PVDHomeCloudShareCreate::initWithHome(
    std::shared_ptr<DVHome> home) {
    // Objects made through here hold a home, and shareRecordWithOwner relies on that when it calls
    // home_ without a check.
    if (!home) {
        os_log_error(PVDLogFacility(), "Failed to initialize PVDHomeCloudShare");
        return nullptr;
    }
    return std::make_shared<PVDHomeCloudShareCreate>(std::move(home));
}

void PVDHomeCloudShareCreate::setupShareForHomeParticipant(const CRRecordPtr& record,
                                                           PVDHomeCloudShareCompletion completion) {
    const os_log_t& log = PVDLogFacility();
    const char* name = "-[PVDHomeCloudShareCreate setupShareForHomeParticipant:completion:]";
    os_log(log, "%s for recordID %{private}@ and home %{private}@", name,
           record ? record->recordID().description() : std::string("(null)"), home_);
    // Without a completion nobody could learn the outcome, so the work stops here, before anything
    // is fetched or saved.
    if (!completion) {
        os_log_error(log, "%s, nil completion handler", name);
        return;
    }
    // A missing record and a record of another type get the same invalid-argument answer; only the
    // two service record types may lead to a share of their zone.
    if (!record || (record->recordType() != PVServiceAccountRecordType &&
                    record->recordType() != PVDefaultServiceRecordType)) {
        os_log_error(log, "ShareableRecord is not of expected type");
        return completion(nullptr, invalidArgument());
    }
    // This share exists only in memory. It supplies the record ID to look up, and it is saved only
    // if the fetch finds that the zone has no share yet.
    auto share = CRShare::initWithRecordZoneID(record->recordID().zoneID());
    os_log(log, "Created CRShare with recordID %{private}@", share->recordID());
    auto self = shared_from_this();
    // Both flags are NO, so the lookup does not make a missing zone and runs at utility quality of
    // service.
    fetchRecordWithID(privateContainer()->privateCloudDatabase(), share->recordID(),
                      PVDFetchCRDataOptions::make(false, false),
                      [self, share, completion](CRRecordPtr fetched, FKErrorPtr error) {
                          const os_log_t& log = PVDLogFacility();
                          if (!error) {
                              os_log(log, "Successfully fetched record %{private}@", fetched);
                              // A fetched record that is not a share becomes null here and counts
                              // as 0 participants, so shareRecordWithOwner answers it with
                              // CRErrorInvalidArguments.
                              auto existing = std::dynamic_pointer_cast<CRShare>(fetched);
                              const size_t count = existing ? existing->participants().size() : 0;
                              // The share's own owner is one of the participants. A count of 1
                              // therefore means that nobody else has been added, 2 means that the
                              // other one's state must be looked at, and 3 or more is refused with
                              // CRErrorTooManyParticipants and leaves the share untouched.
                              if (count < 2)
                                  return self->shareRecordWithOwner(existing, completion);
                              if (count == 2)
                                  return self->handleMultiplePeopleOnShare(existing, completion);
                              os_log_error(log, "Unexpected number of participants on share: %lu",
                                           count);
                              return completion(nullptr, CRMakeError(CRErrorTooManyParticipants));
                          }
                          // An unknown item is the normal first-time case: no share is stored in
                          // this zone, so the one made above is saved. Other errors go to the
                          // caller, because saving after them could clash with a share that does
                          // exist.
                          if (CRErrorHasErrorCode(error, CRErrorUnknownItem)) {
                              os_log(log, "Share has underlying error of CRErrorUnknownItem");
                              return self->saveRecordAndShare(share, completion);
                          }
                          os_log_error(log, "Error fetching CRShare %{private}@, error %@",
                                       share->recordID(), error);
                          completion(nullptr, error);
                      });
}

void PVDHomeCloudShareCreate::shareRecordWithOwner(const CRSharePtr& share,
                                                   PVDHomeCloudShareCompletion completion) {
    const os_log_t& log = PVDLogFacility();
    const char* name = "-[PVDHomeCloudShareCreate shareRecordWithOwner:completion:]";
    if (!completion) {
        os_log_error(log, "%s, nil completion handler", name);
        return;
    }
    if (!share) {
        os_log_error(log, "Failed to establish link with owner, NIL CRShare");
        return completion(nullptr, CRMakeError(CRErrorInvalidArguments));
    }
    os_log(log, "%s for record %{private}@ home %{private}@", name, share->recordID(), home_);
    home_->establishShareWithHomeOwner(
        share, privateContainer(), true,
        [completion](std::shared_ptr<DVHomeCloudShareResponse> response, FKErrorPtr error) {
            // Success is judged by the response alone, and only for the log; response and error
            // reach the caller just as the home gave them.
            if (!response)
                os_log_error(PVDLogFacility(), "Failed to establish share with owner %@", error);
            else
                os_log(PVDLogFacility(), "Successfully established share with owner %{private}@",
                       response);
            completion(response, error);
        });
}

// Decides what a share with two participants still needs, from the state of the one who does not
// own it. Accepted with read and write access needs nothing, read-only is raised and saved, and
// the remaining states go through shareRecordWithOwner again. A pending participant with read and
// write access, for example, passes both checks below and ends in the last call.
void PVDHomeCloudShareCreate::handleMultiplePeopleOnShare(const CRSharePtr& share,
                                                          PVDHomeCloudShareCompletion completion) {
    const os_log_t& log = PVDLogFacility();
    if (!share) {
        os_log_error(log, "Failed to check participant status - nil CRShare");
        return completion(nullptr, invalidArgument());
    }
    // The owner role belongs to the owner of the zone, which is the member whose private database
    // holds it. The first participant with another role is therefore taken as the home owner.
    CRShareParticipantPtr other;
    for (const auto& p : share->participants())
        if (p && p->role() != CRShareParticipantRoleOwner) {
            other = p;
            break;
        }
    // With no other participant to examine, the share is treated like one that has not been
    // offered to the home owner yet.
    if (!other) {
        os_log_error(log, "Failed to find someone with CRParticipantRole : User");
        return shareRecordWithOwner(share, completion);
    }
    os_log(log, "Current Participant status: Acceptance: %@ Permission: %@",
           CRShareParticipantAcceptanceStatusString(other->acceptanceStatus()),
           CRShareParticipantPermissionString(other->permission()));
    if (other->acceptanceStatus() == CRShareParticipantAcceptanceStatusAccepted &&
        other->permission() == CRShareParticipantPermissionReadWrite) {
        os_log(log, "All Participants in share have accepted with permission read/write");
        // Null for both values means that nothing was left to do, so a caller must not take a
        // missing response alone as a failure.
        return completion(nullptr, nullptr);
    }
    // This applies whatever the acceptance status is. The permission is raised on a copy, which is
    // added to the share, and the share must then be saved before the owner is contacted again.
    if (other->permission() == CRShareParticipantPermissionReadOnly) {
        auto raised = other->copy();
        raised->setPermission(CRShareParticipantPermissionReadWrite);
        share->addParticipant(raised);
        return saveRecordAndShare(share, completion);
    }
    // Read and write but not accepted yet, and also an unknown or no permission: the owner gets
    // the share (again) with read and write access.
    shareRecordWithOwner(share, completion);
}

// Saves the share in the private database and, once that has worked, goes on to the home owner. It
// serves both a brand-new share and one whose permission was raised.
void PVDHomeCloudShareCreate::saveRecordAndShare(const CRSharePtr& share,
                                                 PVDHomeCloudShareCompletion completion) {
    auto self = shared_from_this();
    saveRecord(privateContainer()->privateCloudDatabase(), share, nullptr,
               [self, completion](CRRecordPtr saved, FKErrorPtr error) {
                   const os_log_t& log = PVDLogFacility();
                   // The record that comes back from the save is what goes on to the owner, not
                   // the local object that was sent.
                   auto savedShare = std::dynamic_pointer_cast<CRShare>(saved);
                   if (error || !savedShare) {
                       os_log_error(log, "Error saving record %@", error);
                       return completion(nullptr, error);
                   }
                   os_log(log, "Successfully saved Share %{private}@", savedShare);
                   os_log(log, "Now using share... %{private}@", savedShare);
                   self->shareRecordWithOwner(savedShare, completion);
               });
}

void PVDHomeCloudShareCreate::acceptInvitation(
    const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
    std::function<void(bool, std::optional<std::string>, FKErrorPtr)> completion) {
    const os_log_t& log = PVDLogFacility();
    // A missing completion is replaced by an empty one, so the invitation is still accepted;
    // setupShareForHomeParticipant, in contrast, stops without one.
    if (!completion) completion = [](bool, std::optional<std::string>, FKErrorPtr) {};
    if (!invitation) return completion(false, std::nullopt, invalidArgument());
    // The invitation's token is never formatted.
    os_log(log, "Accepting share invitation for URL %{private}@ from %{private}@ to %{private}@",
           invitation->shareURL(), invitation->fromUser(), invitation->user());
    // Only shares of the daemon's own container are taken: another container's invitation is
    // refused before anything is fetched or accepted.
    if (invitation->containerID() != PVDCirrakContainerID()) {
        os_log_error(log, "Refusing an invitation for another container %{private}@",
                     invitation->containerID());
        return completion(false, std::nullopt, invalidArgument());
    }
    auto container = CRContainer::containerWithIdentifier(invitation->containerID());
    // The string is built from the byte range, so zero bytes inside the token are kept and do not
    // end it early.
    const FKData& tokenBytes = invitation->shareToken();
    fetchShareMetadataForShareURL(
        container, invitation->shareURL(), std::string(tokenBytes.begin(), tokenBytes.end()),
        [container, completion](CRShareMetadataPtr metadata, FKErrorPtr error) {
            if (!metadata) {
                os_log_error(PVDLogFacility(), "Error in fetching meta data %{private}@", error);
                return completion(false, std::nullopt, error);
            }
            // Accepting needs the metadata from the fetch, hence the nesting. The container is
            // captured so that the same one serves both calls.
            acceptShareWithShareMetadata(
                container, metadata, [completion](CRSharePtr share, FKErrorPtr error) {
                    if (!share) {
                        os_log_error(PVDLogFacility(), "Error in Accepting CRShare %{private}@",
                                     error);
                        return completion(false, std::nullopt, error);
                    }
                    // The token is made only after the share was accepted and is not derived from
                    // the invitation or the share. No copy is kept here, so the caller must store
                    // it if it is needed later.
                    completion(true, FKUUID::UUID().UUIDString(), nullptr);
                });
        });
}
