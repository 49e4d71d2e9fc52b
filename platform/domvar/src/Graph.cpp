/*
 * Loads the home store, compares each new state with the one before it and turns the differences
 * into delegate callbacks. A load runs from start to reload, then to apply, which swaps the state
 * and reports changes through deliver; the lookup methods supply the one object per id that those
 * callbacks hand over. Pending invitations follow at the end of a load, and their answers are
 * written back to the store. One non-recursive mutex guards the state, flags, object maps and
 * offered ids, so it must be released before a callback runs or another locking method is called.
 */
#include "Graph.h"

#include <algorithm>

namespace domvar {

const os_log_t& log() {
    static const os_log_t handle = os_log_create("com.korvane.domvar", "store");
    return handle;
}

namespace {

template <class T>
bool contains(const std::vector<T>& list, const T& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The result points into h.users, so it is valid only while that record lives and its vector is
// unchanged. It is null when the id is absent.
const UserRecord* findUser(const HomeRecord& h, const FKUUID& id) {
    for (const auto& u : h.users)
        if (u.id == id) return &u;
    return nullptr;
}

const AccessoryRecord* findAccessory(const HomeRecord& h, const FKUUID& id) {
    for (const auto& a : h.accessories)
        if (a.id == id) return &a;
    return nullptr;
}

// Keeps the store's order, so comparing two of these lists detects a reordering as well as
// additions and removals.
std::vector<FKUUID> homeIDs(const StoreState& s) {
    std::vector<FKUUID> ids;
    for (const auto& h : s.homes) ids.push_back(h.id);
    return ids;
}

}  // namespace

// Indexing the map creates an empty slot for a new id, which is then filled; later calls return
// the same pointer. The id is not checked against the loaded state, which lets apply fetch the
// object of a home that was just removed. The object gets a weak reference because the map owns it
// strongly, and a strong one back would form a cycle.
std::shared_ptr<DVHome> Graph::home(const FKUUID& id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = homes_[id];
    if (!slot) slot = std::make_shared<DVHome>(weak_from_this(), id);
    return slot;
}

// The key is the pair of home and user, so one user id found in two homes gives two distinct
// objects.
std::shared_ptr<DVUser> Graph::user(const FKUUID& home, const FKUUID& id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = users_[{home, id}];
    if (!slot) slot = std::make_shared<DVUser>(weak_from_this(), home, id);
    return slot;
}

std::shared_ptr<DVAccessory> Graph::accessory(const FKUUID& home, const FKUUID& id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = accessories_[{home, id}];
    if (!slot) slot = std::make_shared<DVAccessory>(weak_from_this(), home, id);
    return slot;
}

std::shared_ptr<DVSettings> Graph::settings(const FKUUID& home, const FKUUID& user) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = settings_[{home, user}];
    if (!slot) slot = std::make_shared<DVSettings>(weak_from_this(), home, user);
    return slot;
}

// The graph must already be owned by a shared_ptr, or shared_from_this throws. The path is set
// before the watch is registered and before the first load is queued. The queued block holds only
// a weak reference, so a graph released before it runs is simply not loaded.
void Graph::start() {
    path_ = storePath();
    watchStore(shared_from_this());
    queue_->addOperationWithBlock([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reload();
    });
}

void Graph::reload() {
    FKErrorPtr error;
    auto next = readStore(&error);
    if (!next) {
        bool report;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The old flag is read and set under one lock, and the logging happens after release.
            // The first failed read sees false and logs, a second sees true and stays quiet, and a
            // successful read resets it.
            report = !reportedMalformed_;
            reportedMalformed_ = true;
        }
        // Logged once until the store is good again.
        if (report)
            os_log_error(log(), "The home store cannot be used, keeping the last good state: %@",
                         error ? error->localizedDescription() : std::string("unknown error"));
        journal("reload refused");
        return;
    }
    // Configured values replace those from the store before apply runs, so the state that is kept
    // and compared already contains them.
    if (auto acc = configuredCurrentAccessory()) next->currentAccessory = acc;
    if (auto user = configuredCurrentUser()) next->currentUser = user;
    {
        std::lock_guard<std::mutex> lock(mu_);
        reportedMalformed_ = false;
    }
    apply(std::move(*next));
}

// The journal entry is written before the hold check, so held deliveries are recorded too. A
// delivery that is not held runs synchronously on the calling thread, so callers must not hold
// mu_.
void Graph::deliver(const char* what, std::function<void()> callback) {
    journal(std::string("deliver ") + what);
    if (holdDelivery(queue_, callback)) return;
    callback();
}

void Graph::apply(StoreState next) {
    // With the manager gone, this returns before touching the state, and loaded_ keeps its value.
    auto mgr = manager.lock();
    if (!mgr) return;
    StoreState prev;
    bool first;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Both steps share one lock, so readers never see the moved-from state. The copy in next
        // stays local for comparing without the lock, and a delegate that reads the graph during a
        // callback already sees the new state.
        prev = std::move(state_);
        state_ = next;
        first = !loaded_;
        loaded_ = true;
    }
    // The delegate is looked up when the callback runs, not when it is queued, so a held delivery
    // uses whichever delegate is set by then. The weak capture avoids keeping the manager alive.
    auto managerDelegate = [weak = manager] {
        auto m = weak.lock();
        return m ? m->delegate() : nullptr;
    };
    // Gives null when the delegate is unset or does not implement the private interface, and the
    // callback is then skipped.
    auto privateDelegate = [managerDelegate] {
        return std::dynamic_pointer_cast<DVHomeManagerDelegatePrivate>(managerDelegate());
    };
    std::weak_ptr<DVHomeManager> weakManager = manager;

    // The first load has nothing to compare with, so it sends only the general homes and status
    // updates, without an added call per home.
    if (first) {
        deliver("homeManagerDidUpdateHomes", [=] {
            if (auto d = managerDelegate())
                if (auto m = weakManager.lock()) d->homeManagerDidUpdateHomes(m);
        });
        // Copied out because naming next inside a [=] lambda would copy the whole state into the
        // callback.
        uint64_t status = next.status;
        deliver("homeManagerDidUpdateStatus", [=] {
            if (auto d = privateDelegate())
                if (auto m = weakManager.lock()) d->homeManagerDidUpdateStatus(m, status);
        });
        offerInvitations();
        return;
    }

    // Homes added and removed.
    for (const auto& h : next.homes) {
        if (prev.home(h.id)) continue;
        auto obj = home(h.id);
        deliver("homeManagerDidAddHome", [=] {
            if (auto d = managerDelegate())
                if (auto m = weakManager.lock()) d->homeManagerDidAddHome(m, obj);
        });
    }
    for (const auto& h : prev.homes) {
        if (next.home(h.id)) continue;
        auto obj = home(h.id);
        deliver("homeManagerDidRemoveHome", [=] {
            if (auto d = managerDelegate())
                if (auto m = weakManager.lock()) d->homeManagerDidRemoveHome(m, obj);
        });
    }
    for (const auto& id : next.removedPermanently) {
        // Reports only ids that are new to the list and whose home is absent from the new state.
        if (contains(prev.removedPermanently, id) || next.home(id)) continue;
        if (prev.home(id)) continue;  // removed just now: the removal above reports it
        auto obj = home(id);
        deliver("homeManagerDidRemoveHomePermanently", [=] {
            if (auto d = privateDelegate())
                if (auto m = weakManager.lock()) d->homeManagerDidRemoveHomePermanently(m, obj);
        });
    }
    // Comes after the individual added and removed calls. A change from [A, B] to [B, A] triggers
    // this one alone.
    if (homeIDs(prev) != homeIDs(next))
        deliver("homeManagerDidUpdateHomes", [=] {
            if (auto d = managerDelegate())
                if (auto m = weakManager.lock()) d->homeManagerDidUpdateHomes(m);
        });

    // Changes inside homes that stay.
    for (const auto& h : next.homes) {
        const HomeRecord* old = prev.home(h.id);
        // A newly added home has no old record and is skipped, so its users and accessories are
        // not announced one by one.
        if (!old || *old == h) continue;
        auto homeObj = home(h.id);
        // A flip in either direction is reported, and the callback carries only the home.
        if (old->multiUserEnabled != h.multiUserEnabled)
            deliver("homeDidEnableMultiUser", [=] {
                if (auto d = std::dynamic_pointer_cast<DVHomeDelegatePrivate>(homeObj->delegate()))
                    d->homeDidEnableMultiUser(homeObj);
            });
        for (const auto& u : h.users) {
            if (findUser(*old, u.id)) continue;
            auto userObj = user(h.id, u.id);
            deliver("homeDidAddUser", [=] {
                if (auto d = homeObj->delegate()) d->homeDidAddUser(homeObj, userObj);
            });
        }
        for (const auto& u : old->users) {
            if (findUser(h, u.id)) continue;
            auto userObj = user(h.id, u.id);
            deliver("homeDidRemoveUser", [=] {
                if (auto d = homeObj->delegate()) d->homeDidRemoveUser(homeObj, userObj);
            });
        }
        for (const auto& a : h.accessories) {
            // A new accessory is reported as added only; its media user preferences are compared
            // just when it was there before.
            const AccessoryRecord* was = findAccessory(*old, a.id);
            auto accObj = accessory(h.id, a.id);
            if (!was) {
                deliver("homeDidAddAccessory", [=] {
                    if (auto d = homeObj->delegate()) d->homeDidAddAccessory(homeObj, accObj);
                });
            } else if (was->preferredMediaUser != a.preferredMediaUser ||
                       was->preferredUserSelectionType != a.preferredUserSelectionType) {
                deliver("accessoryDidUpdatePreferredMediaUser", [=] {
                    if (auto d = accObj->delegate())
                        d->accessoryDidUpdatePreferredMediaUser(accObj);
                });
            }
        }
        for (const auto& u : h.users) {
            const UserRecord* was = findUser(*old, u.id);
            if (!was) continue;
            // Collects keys that were added, altered or dropped. Going from {a:1, b:2, d:5} to
            // {a:1, b:3, c:4} gives b and c from the first loop and d from the second. No key
            // appears twice, since the second loop takes only keys missing from the new settings.
            std::vector<std::string> changed;
            for (const auto& [key, value] : u.settings) {
                auto it = was->settings.find(key);
                if (it == was->settings.end() || it->second != value) changed.push_back(key);
            }
            for (const auto& [key, value] : was->settings)
                if (!u.settings.count(key)) changed.push_back(key);
            if (!changed.empty()) {
                auto settingsObj = settings(h.id, u.id);
                // Copying the id alone keeps the [=] capture from copying the entire user record
                // into each callback.
                FKUUID userID = u.id;
                for (const auto& key : changed)
                    deliver("settingsDidUpdateForIdentifier", [=] {
                        if (auto d = settingsObj->delegate())
                            d->settingsDidUpdateForIdentifier(settingsObj, userID, key);
                    });
                // One summary call follows the calls for the single keys.
                deliver("settingsDidUpdate", [=] {
                    if (auto d = settingsObj->delegate()) d->settingsDidUpdate(settingsObj);
                });
            }
            if (was->listeningHistory != u.listeningHistory) {
                auto userObj = user(h.id, u.id);
                deliver("userDidUpdateUserListeningHistoryUpdateControl", [=] {
                    if (auto d = userObj->delegate())
                        d->userDidUpdateUserListeningHistoryUpdateControl(
                            userObj, userObj->userListeningHistoryUpdateControlForHome(homeObj),
                            homeObj);
                });
            }
        }
    }

    // Voice endpoints.
    for (const auto& id : next.endpoints)
        if (!contains(prev.endpoints, id))
            deliver("homeManagerDidActivateEndpoint", [=] {
                if (auto d = privateDelegate())
                    if (auto m = weakManager.lock()) d->homeManagerDidActivateEndpoint(m, id);
            });
    // Deactivations come after activations: replacing endpoint A with B reports B activated, then
    // A deactivated.
    for (const auto& id : prev.endpoints)
        if (!contains(next.endpoints, id))
            deliver("homeManagerDidDeactivateEndpoint", [=] {
                if (auto d = privateDelegate())
                    if (auto m = weakManager.lock()) d->homeManagerDidDeactivateEndpoint(m, id);
            });

    if (prev.status != next.status) {
        uint64_t status = next.status;
        deliver("homeManagerDidUpdateStatus", [=] {
            if (auto d = privateDelegate())
                if (auto m = weakManager.lock()) d->homeManagerDidUpdateStatus(m, status);
        });
    }
    offerInvitations();
}

void Graph::offerInvitations() {
    auto share = shareManager.lock();
    if (!share) return;
    // Fetched before locking, so mu_ is not held during a call into another object.
    auto containers = share->registeredContainers();
    std::vector<InvitationRecord> pending;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!loaded_) return;
        // The insert is the last condition, so an id is marked as offered only once it is pending
        // and its container is registered. An invitation for an unregistered container therefore
        // stays eligible for a later call.
        for (const auto& r : state_.invitations)
            if (r.state == InvitationState::Pending && containers.count(r.container) &&
                offered_.insert(r.id).second)
                pending.push_back(r);
    }
    // Runs after the lock is released, because offer may call read, which locks mu_ again and
    // would deadlock.
    for (const auto& r : pending) offer(r);
}

void Graph::offer(const InvitationRecord& r) {
    auto share = shareManager.lock();
    if (!share) return;
    // A missing token does not stop the offer; the invitation then carries empty data.
    auto token = readSecret(r.id, "token");
    auto invitation = std::make_shared<DVHomeCloudShareInvitation>(r.id, r.container, r.home,
                                                                   token ? *token : FKData{});
    readInvitationDetails(*invitation);
    // An invitation addressed to another home user is not this device's to answer.
    if (invitation->user()) {
        // The configured user takes precedence over the one in the store. When neither is known,
        // the invitation is still offered.
        std::optional<FKUUID> me = configuredCurrentUser();
        if (!me) me = read([](const StoreState& st) { return st.currentUser; });
        if (me && *me != *invitation->user()) return;
    }
    // The callback may run after the caller's list of records is gone, so it captures a copy of
    // the id instead of the reference r.
    FKUUID id = r.id;
    deliver("shareManager:didReceiveShareInvitation", [share, invitation, id] {
        auto d = share->delegate();
        if (!d) return;
        // Shared because std::function needs a copyable callable and a once_flag cannot be copied;
        // every copy of the answer block thus tests the same flag.
        auto answered = std::make_shared<std::once_flag>();
        d->shareManager(
            share, invitation,
            [answered, id](bool accepted, std::shared_ptr<DVUserCloudShareClientInfo> info,
                           FKErrorPtr error) {
                bool first = false;
                std::call_once(*answered, [&] { first = true; });
                if (!first) {
                    os_log_fault(log(), "An invitation was answered twice");
                    return;
                }
                (void)error;
                // Accepting without client info counts as declining.
                bool ok = accepted && info;
                journal(std::string("answerInvitation ") + id.UUIDString() +
                        (ok ? " accepted" : " declined"));
                FKErrorPtr e;
                // The account token is stored before the state changes, so an invitation marked
                // Accepted here already has it. If that write fails, the answer is recorded as
                // Declined.
                if (ok && !writeSecret(id, "accepted", info->accountAuthToken(), &e)) ok = false;
                // The first answer wins; later ones (another process) change nothing.
                modifyStore(
                    [&](StoreState& s) {
                        // Only a record that is still pending is changed; the function returns
                        // false when none matches.
                        for (auto& inv : s.invitations)
                            if (inv.id == id && inv.state == InvitationState::Pending) {
                                inv.state =
                                    ok ? InvitationState::Accepted : InvitationState::Declined;
                                return true;
                            }
                        return false;
                    },
                    &e);
            });
    });
}

}  // namespace domvar
