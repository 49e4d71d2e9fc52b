// A home: its owner, users and accessories, and whether several users may use it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domvar/DVAccessory.h"
#include "domvar/DVHomeCloudShareResponse.h"
#include "domvar/DVResidentDevice.h"
#include "domvar/DVUser.h"
#include "fundra/FKUUID.h"

class DVHome;

class DVHomeDelegate {
  public:
    virtual ~DVHomeDelegate() = default;
    // home:didAddUser:, home:didRemoveUser:, home:didAddAccessory:
    virtual void homeDidAddUser(const std::shared_ptr<DVHome>& home,
                                const std::shared_ptr<DVUser>& user) {
        (void)home, (void)user;
    }
    virtual void homeDidRemoveUser(const std::shared_ptr<DVHome>& home,
                                   const std::shared_ptr<DVUser>& user) {
        (void)home, (void)user;
    }
    virtual void homeDidAddAccessory(const std::shared_ptr<DVHome>& home,
                                     const std::shared_ptr<DVAccessory>& accessory) {
        (void)home, (void)accessory;
    }
};

class DVHomeDelegatePrivate : public virtual DVHomeDelegate {
  public:
    // homeDidEnableMultiUser: (the multi-user status changed, either way)
    virtual void homeDidEnableMultiUser(const std::shared_ptr<DVHome>& home) { (void)home; }
};

namespace domvar {
class Graph;
}
class CRShare;
class CRContainer;

class DVHome : public std::enable_shared_from_this<DVHome> {
  public:
    DVHome(std::weak_ptr<domvar::Graph> graph, FKUUID id) : graph_(std::move(graph)), id_(id) {}
    const FKUUID& uniqueIdentifier() const { return id_; }
    std::string name() const;
    std::shared_ptr<DVUser> owner() const;
    // This device's user, when it is a member of the home.
    std::shared_ptr<DVUser> currentUser() const;
    bool isCurrentUserHomeOwner() const;
    std::vector<std::shared_ptr<DVUser>> allUsers() const;
    std::vector<std::shared_ptr<DVAccessory>> accessories() const;
    std::vector<std::shared_ptr<DVResidentDevice>> residentDevices() const;
    bool isMultiUserEnabled() const;
    bool hasAccessoryTypeCaldra() const;
    std::shared_ptr<DVUser> userWithIdentifier(const FKUUID& identifier) const;
    std::shared_ptr<DVAccessory> accessoryWithUniqueIdentifier(const FKUUID& identifier) const;
    bool userIdentifierBelongsInHome(const FKUUID& identifier) const;
    // Shares the zone of `share` with the home owner: adds the owner's cloud account to it (read
    // and write when asked), saves it in the container's private database and sends the
    // invitation to the owner's devices through the home store; the completion (on the home
    // manager's queue) gets their answer, or DVErrorShareAnswerTimedOut without one in time.
    void establishShareWithHomeOwner(std::shared_ptr<CRShare> share,
                                     std::shared_ptr<CRContainer> container, bool allowWriteAccess,
                                     DVHomeCloudShareCompletionHandler completionHandler);
    void setDelegate(std::weak_ptr<DVHomeDelegate> delegate);
    std::shared_ptr<DVHomeDelegate> delegate() const;
    std::string description() const;

  private:
    std::weak_ptr<domvar::Graph> graph_;
    FKUUID id_;
    mutable std::mutex mu_;
    std::weak_ptr<DVHomeDelegate> delegate_;
};
