// Cloud-share invitations addressed to this device's user: a process registers the cloud
// containers it takes shares for, receives each pending invitation of those containers and
// answers it; the answer goes to the home store, so every process sees it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

// An invitation. It carries the share token; its description leaves the token out.
class DVHomeCloudShareInvitation {
  public:
    DVHomeCloudShareInvitation(FKUUID identifier, std::string containerID,
                               std::optional<FKUUID> homeIdentifier, FKData shareToken)
        : identifier_(identifier),
          containerID_(std::move(containerID)),
          homeIdentifier_(homeIdentifier),
          shareToken_(std::move(shareToken)) {}
    const FKUUID& identifier() const { return identifier_; }
    const std::string& containerID() const { return containerID_; }
    const std::optional<FKUUID>& homeIdentifier() const { return homeIdentifier_; }
    const FKData& shareToken() const { return shareToken_; }
    // The share's URL, and the home users it goes to and comes from (when the inviting device
    // gave them).
    const std::string& shareURL() const { return shareURL_; }
    const std::optional<FKUUID>& user() const { return user_; }
    const std::optional<FKUUID>& fromUser() const { return fromUser_; }
    void setShareURL(std::string url) { shareURL_ = std::move(url); }
    void setUser(std::optional<FKUUID> user) { user_ = user; }
    void setFromUser(std::optional<FKUUID> user) { fromUser_ = user; }
    std::string description() const;

  private:
    std::string shareURL_;
    std::optional<FKUUID> user_, fromUser_;
    FKUUID identifier_;
    std::string containerID_;
    std::optional<FKUUID> homeIdentifier_;
    FKData shareToken_;
};

// What the acceptor hands back: the account authorisation token (never in its description).
class DVUserCloudShareClientInfo {
  public:
    static std::shared_ptr<DVUserCloudShareClientInfo> initWithAccountAuthToken(FKData token) {
        return std::make_shared<DVUserCloudShareClientInfo>(std::move(token));
    }
    explicit DVUserCloudShareClientInfo(FKData token) : token_(std::move(token)) {}
    const FKData& accountAuthToken() const { return token_; }
    std::string description() const;

  private:
    FKData token_;
};

class DVUserCloudShareManager;

using DVShareInvitationCompletionHandler = std::function<void(
    bool accepted, std::shared_ptr<DVUserCloudShareClientInfo> clientInfo, FKErrorPtr error)>;

class DVUserCloudShareManagerDelegate {
  public:
    virtual ~DVUserCloudShareManagerDelegate() = default;
    // shareManager:didReceiveShareInvitation:completionHandler:
    virtual void shareManager(const std::shared_ptr<DVUserCloudShareManager>& manager,
                              const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
                              DVShareInvitationCompletionHandler completionHandler) = 0;
};

namespace domvar {
class Graph;
}

class DVUserCloudShareManager : public std::enable_shared_from_this<DVUserCloudShareManager> {
  public:
    explicit DVUserCloudShareManager(std::weak_ptr<domvar::Graph> graph)
        : graph_(std::move(graph)) {}
    void setDelegate(std::weak_ptr<DVUserCloudShareManagerDelegate> delegate);
    std::shared_ptr<DVUserCloudShareManagerDelegate> delegate() const;
    // From now on pending invitations of these containers reach the delegate (on the home
    // manager's delegate queue); the completion runs there too.
    void registerForContainerIDs(std::vector<std::string> containerIDs,
                                 std::function<void(FKErrorPtr)> completion);
    std::set<std::string> registeredContainers() const;

  private:
    std::weak_ptr<domvar::Graph> graph_;
    mutable std::mutex mu_;
    std::weak_ptr<DVUserCloudShareManagerDelegate> delegate_;
    std::set<std::string> containers_;
};
