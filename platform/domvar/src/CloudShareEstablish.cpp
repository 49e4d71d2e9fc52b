// Establishing a member's zone share with the home owner, across devices. The member's device
// adds the owner's cloud account to the share, saves it, and posts the invitation (share URL,
// token, container, the two users) through the home store that the devices share; the owner's
// devices hand it to their cloud-share delegate, which accepts the share and writes the answer
// back. The member's device follows the store until the answer arrives or its time runs out.
//
// The owner's cloud account comes from "<store dir>/cloud-identities.json",
// {"<home user UUID>": "<user record name>"}; how long to wait from the root's
// "/etc/domvar.conf" `share_answer_timeout` (seconds, default 60).

#include <filesystem>

#include "Graph.h"
#include "InvitationDetails.h"
#include "cirrak/CRContainer.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/CRShare.h"
#include "cirrak/operations/CRModifyRecordsOperation.h"
#include "domvar/DVHome.h"
#include "fundra/FKConfigurationFile.h"
#include "fundra/FKStandInFiles.h"
#include "fundra/RapidJson.h"
#include "system/Dispatch.h"

using namespace domvar;

namespace {

// Bounds for the identity file and the configured wait, and the pause between two looks at the
// store.
constexpr size_t kMaxIdentitiesBytes = 256 * 1024;
constexpr double kDefaultAnswerTimeoutSeconds = 60;
constexpr double kMaxAnswerTimeoutSeconds = 3600;
constexpr uint64_t kPollNanoseconds = 200 * NSEC_PER_MSEC;

// Reads the file on each call, so an edited account mapping takes effect without a restart. An
// empty name counts as no identity.
std::optional<std::string> cloudIdentity(const FKUUID& user) {
    auto text = FKReadFileUpTo(
        (std::filesystem::path(storePath()).parent_path() / "cloud-identities.json").string(),
        kMaxIdentitiesBytes);
    if (!text) return std::nullopt;
    FKJsonDocument d;
    d.Parse(text->data(), text->size());
    if (d.HasParseError() || !d.IsObject()) return std::nullopt;
    auto m = d.FindMember(user.UUIDString().c_str());
    if (m == d.MemberEnd() || !m->value.IsString() || m->value.GetStringLength() == 0)
        return std::nullopt;
    return std::string(m->value.GetString(), m->value.GetStringLength());
}

// "90" gives 90 and "7200" is cut to 3600. "90s" falls back to 60 because strtod stops at the "s",
// and so do "0", negative values and "nan", since !(v > 0) is also true for NaN.
double answerTimeoutSeconds() {
    std::string text = FKConfigurationValue("/etc/domvar.conf", "share_answer_timeout");
    char* end = nullptr;
    double v = text.empty() ? -1 : std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end != '\0' || !(v > 0)) return kDefaultAnswerTimeoutSeconds;
    return std::min(v, kMaxAnswerTimeoutSeconds);
}

using Finish = std::function<void(std::shared_ptr<DVHomeCloudShareResponse>, FKErrorPtr)>;

// Follows the invitation in the store until it is answered or the deadline passes.
void waitForAnswer(FKUUID invitation, dispatch_time_t deadline, Finish finish) {
    // Each call takes one look at the store and then finishes or schedules the next, so no thread
    // is blocked between polls. The first look runs on the thread of the caller.
    FKErrorPtr error;
    auto state = readStore(&error);
    // If the store can't be read, both of these keep their initial values and the code falls
    // through to the deadline check, so a passing read failure only costs one poll.
    std::optional<InvitationState> answer;
    bool present = false;
    if (state)
        for (const auto& r : state->invitations)
            if (r.id == invitation) {
                present = true;
                if (r.state != InvitationState::Pending) answer = r.state;
            }
    // Only a store that was actually read can show that the invitation is gone, hence the test of
    // state.
    if (state && !present)
        return finish(nullptr, FKError::make(DVErrorDomain, DVErrorNotFound,
                                             "The invitation is no longer in the home store."));
    // Answers are examined before the deadline, so one that arrives just in time for the last poll
    // still counts.
    if (answer == InvitationState::Accepted) {
        // The token is kept in a secret file, not in the store. If it can't be read, acceptance is
        // still reported, with empty data as the token.
        auto token = readSecret(invitation, "accepted");
        return finish(
            std::make_shared<DVHomeCloudShareResponse>(
                DVUserCloudShareClientInfo::initWithAccountAuthToken(token ? *token : FKData{})),
            nullptr);
    }
    if (answer == InvitationState::Declined)
        return finish(nullptr, FKError::make(DVErrorDomain, DVErrorRefused,
                                             "The home owner declined the share."));
    if (dispatch_time(DISPATCH_TIME_NOW, 0) >= deadline)
        return finish(nullptr, FKError::make(DVErrorDomain, DVErrorShareAnswerTimedOut,
                                             "The home owner's devices did not answer in time."));
    // Taking the earlier time puts the last look on the deadline: with 50 ms left the wait is 50
    // ms, not 200. The block copies its arguments because this call returns at once.
    dispatch_after(std::min(deadline, dispatch_time(DISPATCH_TIME_NOW, int64_t(kPollNanoseconds))),
                   dispatch_get_global_queue(QOS_CLASS_UTILITY, 0),
                   [invitation, deadline, finish] { waitForAnswer(invitation, deadline, finish); });
}

// Posts the saved share's invitation for the owner and waits for the answer.
void postInvitation(const CRShare& saved, const std::string& ownerRecordName,
                    const std::string& container, FKUUID home, FKUUID owner,
                    std::optional<FKUUID> fromUser, const Finish& finish) {
    // The token is taken from the share as it came back from saving, from the participant that
    // matches the owner's record name. It stays empty if none matches.
    std::string token;
    for (const auto& p : saved.participants())
        if (p && p->userRecordName() == ownerRecordName) token = p->invitationToken();
    const FKUUID id = FKUUID::UUID();
    FKErrorPtr error;
    // The order matters: details and token are written first and the store record last, because
    // the record is what makes the invitation visible to other processes. The || chain stops at
    // the first failure, which leaves its reason in error.
    if (!writeInvitationDetails(id, saved.URL(), owner, fromUser, &error) ||
        (!token.empty() && !writeSecret(id, "token", FKData(token.begin(), token.end()), &error)) ||
        !modifyStore(
            [&](StoreState& s) {
                // The state is left at its default, Pending, which is what waitForAnswer() polls
                // on.
                InvitationRecord r;
                r.id = id;
                r.container = container;
                r.home = home;
                s.invitations.push_back(std::move(r));
                return true;
            },
            &error))
        return finish(nullptr, error);
    journal("postInvitation " + id.UUIDString() + " " + container);
    // The clock starts once the invitation is posted, so time spent saving the share isn't
    // deducted. A timeout of 0.5 becomes 500,000,000 ns, and the one-hour cap keeps the product
    // well within int64_t.
    const dispatch_time_t deadline =
        dispatch_time(DISPATCH_TIME_NOW, int64_t(answerTimeoutSeconds() * double(NSEC_PER_SEC)));
    waitForAnswer(id, deadline, finish);
}

}  // namespace

// Checks everything it needs, adds the owner as a participant and queues the save, then returns.
// Posting the invitation and waiting for the answer go on from the save's completion block, and
// each outcome is reported through finish.
void DVHome::establishShareWithHomeOwner(std::shared_ptr<CRShare> share,
                                         std::shared_ptr<CRContainer> container,
                                         bool allowWriteAccess,
                                         DVHomeCloudShareCompletionHandler completionHandler) {
    journal("establishShareWithHomeOwner " + id_.UUIDString() +
            (allowWriteAccess ? " readWrite" : " readOnly"));
    // The queue is fetched now and held by finish, so the answer can still be delivered there
    // later. Without a graph the completion runs on a global queue.
    auto graph = graph_.lock();
    auto queue = graph ? graph->queue() : nullptr;
    // Answered once, on the home manager's queue.
    auto answered = std::make_shared<std::once_flag>();
    // This function object is copied into the operation's block and into each poll. The once_flag
    // can't be copied, so it sits behind a shared pointer and all copies share the one answer.
    Finish finish = [queue, answered, completion = std::move(completionHandler)](
                        std::shared_ptr<DVHomeCloudShareResponse> response, FKErrorPtr error) {
        std::call_once(*answered, [&] {
            if (!completion) return;
            auto run = [completion, response, error] { completion(response, error); };
            if (queue)
                queue->addOperationWithBlock(run);
            else
                dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), run);
        });
    };

    FKErrorPtr error;
    switch (fateOfCall("establishShareWithHomeOwner", &error)) {
        // Returns without calling finish, so the completion handler doesn't run at all.
        case CallFate::Ignore:
            return;
        case CallFate::Refuse:
            return finish(nullptr, error);
        case CallFate::Normal:
            break;
    }
    if (!share || !container)
        return finish(nullptr, FKError::make(DVErrorDomain, DVErrorInvalidArgument,
                                             "A share and its container are needed."));
    // Owner and cloud account are resolved before the share is touched, so a failure here leaves
    // the caller's share without a new participant.
    auto owner = this->owner();
    if (!owner)
        return finish(nullptr,
                      FKError::make(DVErrorDomain, DVErrorNotFound, "The home has no owner."));
    auto recordName = cloudIdentity(owner->uniqueIdentifier());
    if (!recordName)
        return finish(nullptr, FKError::make(DVErrorDomain, DVErrorNotFound,
                                             "The home owner has no known cloud account."));
    auto participant = CRShareParticipant::participantWithUserRecordName(*recordName);
    // Set before the participant joins the share, so the permission is part of what gets saved.
    participant->setPermission(allowWriteAccess ? CRShareParticipantPermissionReadWrite
                                                : CRShareParticipantPermissionReadOnly);
    share->addParticipant(participant);

    // The current user may be unknown; the invitation is then posted without a sender.
    auto current = currentUser();
    std::optional<FKUUID> fromUser;
    if (current) fromUser = current->uniqueIdentifier();
    auto operation = std::make_shared<CRModifyRecordsOperation>(std::vector<CRRecordPtr>{share},
                                                                std::vector<CRRecordID>{});
    // A shared slot that carries the saved share from the per-record block to the final one. The
    // outer pointer keeps the slot alive for both blocks; the inner one stays null until a save
    // succeeds.
    auto saved = std::make_shared<std::shared_ptr<CRShare>>();
    operation->setPerRecordCompletionBlock([saved](CRRecordPtr record, FKErrorPtr e) {
        // The cast gives null for a record that isn't a share, which the final block treats as not
        // saved.
        if (!e) *saved = std::dynamic_pointer_cast<CRShare>(record);
    });
    operation->setModifyRecordsCompletionBlock(
        [saved, finish, name = *recordName, containerID = container->containerIdentifier(),
         home = id_, ownerID = owner->uniqueIdentifier(),
         fromUser](const std::vector<CRRecordPtr>&, const std::vector<CRRecordID>&, FKErrorPtr e) {
            // An error of the operation is passed on as it is. The second case covers an operation
            // that reports success without having delivered a share.
            if (e || !*saved)
                return finish(nullptr, e ? e
                                         : FKError::make(DVErrorDomain, DVErrorNotFound,
                                                         "The share was not saved."));
            postInvitation(**saved, name, containerID, home, ownerID, fromUser, finish);
        });
    // Queued only after both blocks are set, since the operation may start as soon as it is added.
    container->privateCloudDatabase()->addOperation(operation);
}
