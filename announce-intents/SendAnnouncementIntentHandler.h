// The send-announcement handler: resolves the recorded announcement and its recipients, then
// sends it through the announcement client of the asking endpoint.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "heralda/HRAnnounce.h"
#include "heralda/HRAnnouncementDestination.h"
#include "heralda/HRHomeContext.h"
#include "purposa/PUAnnouncementIntentHandling.h"
#include "purposa/PUExtension.h"
#include "system/Log.h"

// Instances must be owned by a shared_ptr, since the operations call shared_from_this(). The
// operations run as separate tasks and share one client, which is made on first use and replaced
// after its connection breaks.
class SendAnnouncementIntentHandler : public PUExtension,
                                      public PUSendAnnouncementIntentHandling,
                                      public HRAnnounceDelegate {
  public:
    SendAnnouncementIntentHandler() = default;
    ~SendAnnouncementIntentHandler() override;
    const char* className() const override { return "SendAnnouncementIntentHandler"; }

    void resolveAnnouncementForSendAnnouncement(
        const Intent& intent,
        std::function<void(PUSendAnnouncementAnnouncementResolutionResult::Ptr)> completion)
        override;
    void resolveRecipientsForSendAnnouncement(
        const Intent& intent,
        std::function<void(PUSendAnnouncementRecipientResolutionResultList)> completion) override;
    void handleSendAnnouncement(
        const Intent& intent,
        std::function<void(std::shared_ptr<PUSendAnnouncementIntentResponse>)> completion) override;

    // Both callbacks drop the kept client, and the next operation then connects anew.
    void connectionInterrupted() override;
    void connectionInvalidated() override;

    // Shared by the operations.
    std::shared_ptr<HRAnnounce> announce(const PUSendAnnouncementIntent& intent);
    static std::string sendIntentDescription(const PUSendAnnouncementIntent& intent);
    // Returns without waiting, and does nothing for a null client.
    void prewarm(const std::shared_ptr<HRAnnounce>& client);

    // Gives an empty home name, not null, when no recipient names a home.
    static std::shared_ptr<HRHomeContext> homeContextFromRecipients(
        const PUHomeFilterList& recipients);
    // Pass nullopt as the home name to leave the home out of the filters. With no rooms and no
    // zones either, the result is empty.
    static PUHomeFilterList makeHomeFilters(const std::optional<std::string>& homeName,
                                            const std::vector<std::string>& roomNames,
                                            const std::vector<std::string>& zoneNames);
    static PUAnnouncementRecordList sentAnnouncementRecords(
        const HRAnnouncementDestinationPtr& destination);

  private:
    // Creates the logger on first use, so read logger_ through this and not directly.
    const os_log_t& logger();
    void dropClient();

    // These three do the work and return the answer. They block while waiting for replies, so the
    // public operations run them through HXRunTask.
    PUSendAnnouncementAnnouncementResolutionResult::Ptr resolveAnnouncement(const Intent& intent);
    PUSendAnnouncementRecipientResolutionResultList resolveRecipients(const Intent& intent);
    std::shared_ptr<PUSendAnnouncementIntentResponse> handle(const Intent& intent);

    // A null client makes this false but the next check true: the room cannot be compared, and
    // announcing counts as disabled.
    bool isAnnouncingToOwnRoom(const PUSendAnnouncementIntent& intent,
                               const std::shared_ptr<HRAnnounce>& client);
    bool isAnnouncingDisabledForHome(const std::string& homeName,
                                     const PUSendAnnouncementIntent& intent,
                                     const std::shared_ptr<HRAnnounce>& client);
    PUSendAnnouncementRecipientResolutionResultList resolveReplyRecipients(
        const Intent& intent, const std::shared_ptr<HRAnnounce>& client);
    PUSendAnnouncementRecipientResolutionResultList resolveHomeRecipients(
        const Intent& intent, const std::shared_ptr<HRAnnounce>& client);
    void logSentAnnouncementRecords(const PUAnnouncementRecordList& records);

    // Guards announce_ and is held only to read or replace the pointer, never during a call to the
    // client.
    std::mutex mutex_;
    // Null before the first announce() and again after dropClient(). Callers work on the pointer
    // they were given, not on this field.
    std::shared_ptr<HRAnnounce> announce_;
    std::once_flag loggerMade_;
    os_log_t logger_;
};
