// The announcement client of one voice endpoint: homes and places, received announcements,
// sending. Asynchronous answers arrive on threads of the framework's choosing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "heralda/HRAnnounceClientDelegate.h"
#include "heralda/HRAnnouncementContext.h"
#include "heralda/HRAnnouncementRequest.h"
#include "heralda/HRAnnouncementSendResult.h"
#include "heralda/HRHomeContext.h"

class HRAnnounce : public std::enable_shared_from_this<HRAnnounce> {
  public:
    // A client of the endpoint (none: the framework's default endpoint); null when no client
    // can be made.
    static std::shared_ptr<HRAnnounce> initWithEndpointIdentifier(std::optional<FKUUID> endpoint);

    const std::optional<FKUUID>& endpointIdentifier() const { return endpoint_; }
    void setDelegate(std::weak_ptr<HRAnnounceDelegate> delegate);
    std::shared_ptr<HRAnnounceDelegate> delegate() const;

    void prewarmWithHandler(std::function<void(FKErrorPtr)> handler);
    void announcementForID(const std::string& identifier,
                           std::function<void(HRAnnouncementContextPtr)> reply);
    // The names of the homes that fit the context (see README.md).
    std::vector<std::string> homeNamesForContext(const HRHomeContext& context);
    bool isEndpointWithUUID(const std::optional<FKUUID>& endpoint, const std::string& roomName);
    bool isAnnounceEnabledForAnyAccessoryInHome(const std::string& homeName);
    bool isAnnounceEnabledForAnyAccessoryOrUserInHome(const std::string& homeName);
    std::shared_ptr<HRHomeContext> contextFromAnnouncement(
        const HRAnnouncementContextPtr& announcement);
    std::vector<HRAnnouncementContextPtr> unplayedAnnouncements();
    std::vector<HRAnnouncementContextPtr> receivedAnnouncements();
    void sendRequest(const HRAnnouncementRequestPtr& request,
                     std::function<void(HRAnnouncementSendResultPtr, FKErrorPtr)> completion);

    explicit HRAnnounce(std::optional<FKUUID> endpoint) : endpoint_(endpoint) {}

  private:
    std::optional<FKUUID> endpoint_;
    mutable std::mutex mutex_;
    std::weak_ptr<HRAnnounceDelegate> delegate_;
};
