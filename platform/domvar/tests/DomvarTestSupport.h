// A home manager on a private device root, with a delegate that records every callback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "domvar/DVHomeManager.h"
#include "domvar/DomvarTesting.h"
#include "fundra/DeviceRootTesting.h"

// Records callbacks as "name argument" lines.
class Recorder : public DVHomeManagerDelegatePrivate,
                 public DVHomeDelegatePrivate,
                 public DVAccessoryDelegatePrivate,
                 public DVSettingsDelegate,
                 public DVUserDelegatePrivate,
                 public DVUserCloudShareManagerDelegate {
  public:
    void homeManagerDidUpdateHomes(const std::shared_ptr<DVHomeManager>& m) override {
        put("homes " + std::to_string(m->homes().size()));
    }
    void homeManagerDidUpdateStatus(const std::shared_ptr<DVHomeManager>&, uint64_t s) override {
        put("status " + std::to_string(s));
    }
    // An added home is recorded by name, since its record is already in the state. A removed one
    // is recorded by identifier, because its name is read from the current state, where it no
    // longer exists. Users follow the same rule.
    void homeManagerDidAddHome(const std::shared_ptr<DVHomeManager>&,
                               const std::shared_ptr<DVHome>& h) override {
        put("addHome " + h->name());
    }
    void homeManagerDidRemoveHome(const std::shared_ptr<DVHomeManager>&,
                                  const std::shared_ptr<DVHome>& h) override {
        put("removeHome " + h->uniqueIdentifier().UUIDString());
    }
    void homeManagerDidRemoveHomePermanently(const std::shared_ptr<DVHomeManager>&,
                                             const std::shared_ptr<DVHome>& h) override {
        put("removeHomePermanently " + h->uniqueIdentifier().UUIDString());
    }
    void homeManagerDidActivateEndpoint(const std::shared_ptr<DVHomeManager>&,
                                        const FKUUID& a) override {
        put("activate " + a.UUIDString());
    }
    void homeManagerDidDeactivateEndpoint(const std::shared_ptr<DVHomeManager>&,
                                          const FKUUID& a) override {
        put("deactivate " + a.UUIDString());
    }
    void homeDidAddUser(const std::shared_ptr<DVHome>&, const std::shared_ptr<DVUser>& u) override {
        put("addUser " + u->name());
    }
    void homeDidRemoveUser(const std::shared_ptr<DVHome>&,
                           const std::shared_ptr<DVUser>& u) override {
        put("removeUser " + u->uniqueIdentifier().UUIDString());
    }
    void homeDidAddAccessory(const std::shared_ptr<DVHome>&,
                             const std::shared_ptr<DVAccessory>& a) override {
        put("addAccessory " + a->name());
    }
    void homeDidEnableMultiUser(const std::shared_ptr<DVHome>& h) override {
        put(std::string("multiUser ") + (h->isMultiUserEnabled() ? "on" : "off"));
    }
    // Reads the new values back through the accessory, so the recorded line also shows that the
    // state had moved on before the callback ran. A cleared preference with type 0 gives
    // "preferred none 0".
    void accessoryDidUpdatePreferredMediaUser(const std::shared_ptr<DVAccessory>& a) override {
        auto u = a->preferredMediaUser();
        put("preferred " + (u ? u->name() : std::string("none")) + " " +
            std::to_string(a->preferredUserSelectionType()));
    }
    void settingsDidUpdateForIdentifier(const std::shared_ptr<DVSettings>&, const FKUUID&,
                                        const std::string& keyPath) override {
        put("setting " + keyPath);
    }
    void userDidUpdateUserListeningHistoryUpdateControl(
        const std::shared_ptr<DVUser>& u,
        const std::shared_ptr<DVUserListeningHistoryUpdateControl>& c,
        const std::shared_ptr<DVHome>&) override {
        // A missing control and one without accessories both count as 0.
        put("listening " + u->name() + " " + std::to_string(c ? c->accessories().size() : 0));
    }
    void shareManager(const std::shared_ptr<DVUserCloudShareManager>&,
                      const std::shared_ptr<DVHomeCloudShareInvitation>& invitation,
                      DVShareInvitationCompletionHandler handler) override {
        {
            // The invitation and its handler are stored before the line is recorded, so a test
            // woken by waitFor finds both in place. The inner scope ends first because put takes
            // the same mutex, which is not recursive.
            std::lock_guard<std::mutex> lock(mu_);
            invitations.push_back(invitation);
            handlers.push_back(std::move(handler));
        }
        put("invitation " + invitation->containerID());
    }

    // Callbacks arrive on the delegate queue while the test thread reads, so each access to the
    // lines takes the mutex. Notifying wakes a test blocked in waitFor.
    void put(std::string line) {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
    }
    // Returns a copy, which callbacks arriving later cannot change under the test.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }
    // Only the lines are dropped; stored invitations and handlers stay, so their indexes keep
    // counting from the start of the test.
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.clear();
    }
    // Waits (bounded) until a line equal to `line` was recorded.
    bool waitFor(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mu_);
        // The lines are searched before the first sleep, so one recorded earlier counts as well;
        // call clear first when only a new callback should match. The result is false if the limit
        // passes without a match.
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& l : lines_)
                if (l == line) return true;
            return false;
        });
    }

    // The entry at an index here belongs to the handler at the same index. Tests read both without
    // the mutex, after waitFor has seen the matching "invitation" line.
    std::vector<std::shared_ptr<DVHomeCloudShareInvitation>> invitations;
    std::vector<DVShareInvitationCompletionHandler> handlers;

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// Expects the store to be in place already. The delegate is set before the drain, so the first
// callbacks have been recorded by the time this returns, and a test can compare them or clear them
// without racing the queue.
inline std::shared_ptr<DVHomeManager> startManager(const std::shared_ptr<Recorder>& recorder) {
    auto config = DVMutableHomeManagerConfiguration::initWithOptions(0x8068, 2);
    config->setDelegateQueue(FKOperationQueue::create("test.domvar"));
    auto manager = DVHomeManager::initWithHomeMangerConfiguration(config);
    manager->setDelegate(recorder);
    DomvarTesting::drain();
    return manager;
}
