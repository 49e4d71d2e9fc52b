// The object graph behind one home manager: the store state it last loaded and one object per
// home, user, accessory and settings, made on first use and kept across changes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "domvar/DVHomeManager.h"
#include "domvar/DomvarStore.h"
#include "fundra/FKOperationQueue.h"
#include "system/Log.h"

namespace domvar {

const os_log_t& log();

class Graph : public std::enable_shared_from_this<Graph> {
  public:
    explicit Graph(std::shared_ptr<FKOperationQueue> queue) : queue_(std::move(queue)) {}

    const std::shared_ptr<FKOperationQueue>& queue() const { return queue_; }
    std::weak_ptr<DVHomeManager> manager;
    std::weak_ptr<DVUserCloudShareManager> shareManager;

    // Reads under the lock: f(const StoreState&).
    template <class F>
    auto read(F&& f) const {
        std::lock_guard<std::mutex> lock(mu_);
        return f(state_);
    }
    bool loaded() const {
        std::lock_guard<std::mutex> lock(mu_);
        return loaded_;
    }

    std::shared_ptr<DVHome> home(const FKUUID& id);
    std::shared_ptr<DVUser> user(const FKUUID& home, const FKUUID& id);
    std::shared_ptr<DVAccessory> accessory(const FKUUID& home, const FKUUID& id);
    std::shared_ptr<DVSettings> settings(const FKUUID& home, const FKUUID& user);

    // The store path this graph follows (fixed when loading starts).
    const std::string& path() const { return path_; }
    // Starts following the store: the first load runs on the queue.
    void start();
    // Reads the store and applies it (on the queue).
    void reload();
    // Offers pending invitations of newly registered containers (on the queue).
    void offerInvitations();

  private:
    void apply(StoreState next);
    void deliver(const char* what, std::function<void()> callback);
    void offer(const InvitationRecord& invitation);

    std::shared_ptr<FKOperationQueue> queue_;
    std::string path_;
    mutable std::mutex mu_;
    StoreState state_;
    bool loaded_ = false;
    bool reportedMalformed_ = false;
    std::map<FKUUID, std::shared_ptr<DVHome>> homes_;
    std::map<std::pair<FKUUID, FKUUID>, std::shared_ptr<DVUser>> users_;
    std::map<std::pair<FKUUID, FKUUID>, std::shared_ptr<DVAccessory>> accessories_;
    std::map<std::pair<FKUUID, FKUUID>, std::shared_ptr<DVSettings>> settings_;
    std::set<FKUUID> offered_;
};

// The process's watch on store files: every graph following a path is reloaded when the file
// is replaced or rewritten.
void watchStore(const std::shared_ptr<Graph>& graph);
// Every live graph, for the testing face.
std::vector<std::shared_ptr<Graph>> liveGraphs();

// Fills in the share URL and users that the inviting device left beside the invitation.
void readInvitationDetails(DVHomeCloudShareInvitation& invitation);

// Testing hooks (DomvarTesting.h): whether a call is refused (with its error) or ignored, the
// journal, and held deliveries.
enum class CallFate { Normal, Refuse, Ignore };
CallFate fateOfCall(const std::string& call, FKErrorPtr* error);
void journal(std::string entry);
// True when the delivery was held by the testing face (it runs later, on its queue).
bool holdDelivery(const std::shared_ptr<FKOperationQueue>& queue, std::function<void()>& callback);

}  // namespace domvar
