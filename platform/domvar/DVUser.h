// A member of a home, with its settings and listening-history control for that home.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domvar/DVSettings.h"
#include "fundra/FKUUID.h"

// Forward declarations are enough here, since this header names these classes only through
// pointers and references.
class DVAccessory;
class DVHome;
class DVUser;

// On which accessories the user's listening history is updated.
class DVUserListeningHistoryUpdateControl {
  public:
    // Takes the list by value and moves it in. There is no setter, so a changed choice of
    // accessories needs a new control object.
    explicit DVUserListeningHistoryUpdateControl(
        std::vector<std::shared_ptr<DVAccessory>> accessories)
        : accessories_(std::move(accessories)) {}
    const std::vector<std::shared_ptr<DVAccessory>>& accessories() const { return accessories_; }
    std::string description() const;

  private:
    std::vector<std::shared_ptr<DVAccessory>> accessories_;
};

// The callback has an empty body, so a delegate that doesn't care about it need not override it.
class DVUserDelegatePrivate {
  public:
    virtual ~DVUserDelegatePrivate() = default;
    // user:didUpdateUserListeningHistoryUpdateControl:forHome:
    virtual void userDidUpdateUserListeningHistoryUpdateControl(
        const std::shared_ptr<DVUser>& user,
        const std::shared_ptr<DVUserListeningHistoryUpdateControl>& control,
        const std::shared_ptr<DVHome>& home) {
        (void)user, (void)control, (void)home;
    }
};

namespace domvar {
class Graph;
}

class DVUser : public std::enable_shared_from_this<DVUser> {
  public:
    // Stores only identifiers and a weak link to the graph, not a copy of the home's or user's
    // record.
    DVUser(std::weak_ptr<domvar::Graph> graph, FKUUID home, FKUUID id)
        : graph_(std::move(graph)), home_(home), id_(id) {}
    const FKUUID& uniqueIdentifier() const { return id_; }
    std::string name() const;
    // Nothing when the home is not this user's.
    std::shared_ptr<DVUserSettings> userSettingsForHome(const std::shared_ptr<DVHome>& home) const;
    std::shared_ptr<DVUserListeningHistoryUpdateControl> userListeningHistoryUpdateControlForHome(
        const std::shared_ptr<DVHome>& home) const;
    void setDelegate(std::weak_ptr<DVUserDelegatePrivate> delegate);
    std::shared_ptr<DVUserDelegatePrivate> delegate() const;
    std::string description() const;

  private:
    // Weak, so a user kept by a client doesn't keep the graph alive; lock it and check for null
    // before use.
    std::weak_ptr<domvar::Graph> graph_;
    FKUUID home_, id_;
    // Mutable so that const methods can lock it.
    mutable std::mutex mu_;
    // Weak, so a delegate that owns this user doesn't form a reference cycle with it.
    std::weak_ptr<DVUserDelegatePrivate> delegate_;
};
