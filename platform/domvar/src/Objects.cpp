// The home, user, accessory and settings objects: handles onto the graph's current state.
#include <map>

#include "Graph.h"
#include "domvar/DVHome.h"

using namespace domvar;

namespace {

const HomeRecord* homeIn(const StoreState& s, const FKUUID& id) {
    return s.home(id);
}

// The returned pointer reaches into the state passed in, so it is used only inside the read block
// that lent that state; callers copy out what they need. An unknown home and an unknown user both
// give null, which the callers turn into an empty value.
const UserRecord* userIn(const StoreState& s, const FKUUID& home, const FKUUID& id) {
    const HomeRecord* h = s.home(home);
    if (!h) return nullptr;
    for (const auto& u : h->users)
        if (u.id == id) return &u;
    return nullptr;
}

// Looks only in the given home, so an accessory listed in another home is not found here. The
// listening history lookup below depends on that: it tries its own home first and then searches
// the others itself.
const AccessoryRecord* accessoryIn(const StoreState& s, const FKUUID& home, const FKUUID& id) {
    const HomeRecord* h = s.home(home);
    if (!h) return nullptr;
    for (const auto& a : h->accessories)
        if (a.id == id) return &a;
    return nullptr;
}

// The mutex is the owning object's, because one thread may set the delegate while another is about
// to call it. The slot stays weak, so an object never keeps its delegate alive.
template <class D>
void setWeak(std::mutex& mu, std::weak_ptr<D>& slot, std::weak_ptr<D> d) {
    std::lock_guard<std::mutex> lock(mu);
    slot = std::move(d);
}

// Promotes the delegate under the lock and returns a strong pointer, so it cannot be destroyed
// while the caller is using it. The result is null when no delegate was set or it has already
// gone.
template <class D>
std::shared_ptr<D> getWeak(std::mutex& mu, const std::weak_ptr<D>& slot) {
    std::lock_guard<std::mutex> lock(mu);
    return slot.lock();
}

}  // namespace

// ---- settings ----

std::string DVSetting::description() const {
    return "<DVSetting " + keyPath_ + " = " + value_.description() + ">";
}

// Builds a new tree on each call from a copy of the user's settings, so a tree already handed out
// does not follow later changes. When the graph or the user is gone the copy is empty, and the
// caller still gets a root group, with nothing in it, rather than null.
std::shared_ptr<DVSettingGroup> DVSettings::rootGroup() const {
    auto graph = graph_.lock();
    FKDictionary values;
    if (graph)
        values = graph->read([&](const StoreState& s) {
            const UserRecord* u = userIn(s, home_, user_);
            return u ? u->settings : FKDictionary{};
        });
    // Groups by the first component of the key path; settings keep their whole key path.
    std::map<std::string, std::vector<std::shared_ptr<DVSetting>>> grouped;
    std::vector<std::shared_ptr<DVSetting>> top;
    for (const auto& [key, value] : values) {
        auto setting = std::make_shared<DVSetting>(key, value);
        // For "root.media.allow" the first dot is at index 4, so the setting lands in the group
        // "root"; the later dot makes no deeper group. A key without a dot goes directly into the
        // root group.
        size_t dot = key.find('.');
        if (dot == std::string::npos)
            top.push_back(setting);
        else
            grouped[key.substr(0, dot)].push_back(setting);
    }
    std::vector<std::shared_ptr<DVSettingGroup>> groups;
    // The map yields its names in sorted order, so the groups do not depend on the order of the
    // settings. Each list is moved out, as the map is not used again.
    for (auto& [name, settings] : grouped)
        groups.push_back(std::make_shared<DVSettingGroup>(
            name, std::move(settings), std::vector<std::shared_ptr<DVSettingGroup>>{}));
    return std::make_shared<DVSettingGroup>("", std::move(top), std::move(groups));
}

void DVSettings::setDelegate(std::weak_ptr<DVSettingsDelegate> d) {
    setWeak(mu_, delegate_, std::move(d));
}
std::shared_ptr<DVSettingsDelegate> DVSettings::delegate() const {
    return getWeak(mu_, delegate_);
}
std::string DVSettings::description() const {
    return "<DVSettings user " + user_.UUIDString() + ">";
}

// ---- users ----

std::string DVUserListeningHistoryUpdateControl::description() const {
    std::string s = "<DVUserListeningHistoryUpdateControl accessories (";
    for (size_t i = 0; i < accessories_.size(); ++i)
        s += (i ? ", " : "") + accessories_[i]->uniqueIdentifier().UUIDString();
    return s + ")>";
}

// The name is looked up on every call, so a rename shows through a handle that is already held. It
// is empty once the graph is gone or the user is no longer listed in this home.
std::string DVUser::name() const {
    auto graph = graph_.lock();
    if (!graph) return "";
    return graph->read([&](const StoreState& s) {
        const UserRecord* u = userIn(s, home_, id_);
        return u ? u->name : std::string();
    });
}

// A user handle is tied to one home. Asking it about a different home gives null, and homes are
// compared by identifier, not by pointer.
std::shared_ptr<DVUserSettings> DVUser::userSettingsForHome(
    const std::shared_ptr<DVHome>& home) const {
    auto graph = graph_.lock();
    if (!graph || !home || home->uniqueIdentifier() != home_) return nullptr;
    return std::make_shared<DVUserSettings>(graph->settings(home_, id_));
}

std::shared_ptr<DVUserListeningHistoryUpdateControl>
DVUser::userListeningHistoryUpdateControlForHome(const std::shared_ptr<DVHome>& home) const {
    auto graph = graph_.lock();
    if (!graph || !home || home->uniqueIdentifier() != home_) return nullptr;
    // Copies the identifiers out of the state first, so that the accessory objects can be
    // requested from the graph after the read has ended.
    auto ids = graph->read([&](const StoreState& s) {
        const UserRecord* u = userIn(s, home_, id_);
        return u ? u->listeningHistory : std::nullopt;
    });
    // A user without a recorded history gets no control at all, while a recorded but empty history
    // gives a control with no accessories.
    if (!ids) return nullptr;
    std::vector<std::shared_ptr<DVAccessory>> accessories;
    for (const auto& id : *ids) {
        // An accessory of the home, or a voice endpoint listed by its identifier.
        auto where = graph->read([&](const StoreState& s) -> std::optional<FKUUID> {
            // The user's own home is tried first, so it wins if the identifier is also listed
            // elsewhere.
            if (accessoryIn(s, home_, id)) return home_;
            for (const auto& h : s.homes)
                for (const auto& a : h.accessories)
                    if (a.id == id) return h.id;
            return std::nullopt;
        });
        // An identifier found in no home is dropped, so the control can hold fewer accessories
        // than the history has entries.
        if (where) accessories.push_back(graph->accessory(*where, id));
    }
    return std::make_shared<DVUserListeningHistoryUpdateControl>(std::move(accessories));
}

void DVUser::setDelegate(std::weak_ptr<DVUserDelegatePrivate> d) {
    setWeak(mu_, delegate_, std::move(d));
}
std::shared_ptr<DVUserDelegatePrivate> DVUser::delegate() const {
    return getWeak(mu_, delegate_);
}
std::string DVUser::description() const {
    return "<DVUser " + id_.UUIDString() + ">";
}

// ---- accessories ----

std::string DVAccessory::name() const {
    auto graph = graph_.lock();
    if (!graph) return "";
    return graph->read([&](const StoreState& s) {
        const AccessoryRecord* a = accessoryIn(s, home_, id_);
        return a ? a->name : std::string();
    });
}

// Goes by the home identifier the handle was made with and does not check that the accessory is
// still listed there; isPartOfHome does that check.
std::shared_ptr<DVHome> DVAccessory::home() const {
    auto graph = graph_.lock();
    return graph ? graph->home(home_) : nullptr;
}

bool DVAccessory::isCaldra() const {
    auto graph = graph_.lock();
    return graph && graph->read([&](const StoreState& s) {
        const AccessoryRecord* a = accessoryIn(s, home_, id_);
        return a && a->category == AccessoryCategory::Speaker;
    });
}

bool DVAccessory::isEndpoint() const {
    auto graph = graph_.lock();
    return graph && graph->read([&](const StoreState& s) {
        const AccessoryRecord* a = accessoryIn(s, home_, id_);
        return a && a->category == AccessoryCategory::Endpoint;
    });
}

std::shared_ptr<DVUser> DVAccessory::preferredMediaUser() const {
    auto graph = graph_.lock();
    if (!graph) return nullptr;
    auto id = graph->read([&](const StoreState& s) -> std::optional<FKUUID> {
        const AccessoryRecord* a = accessoryIn(s, home_, id_);
        return a ? a->preferredMediaUser : std::nullopt;
    });
    return id ? graph->user(home_, *id) : nullptr;
}

// A missing graph or accessory also gives 0, so the result alone cannot tell that case from a
// stored 0.
int64_t DVAccessory::preferredUserSelectionType() const {
    auto graph = graph_.lock();
    if (!graph) return 0;
    return graph->read([&](const StoreState& s) -> int64_t {
        const AccessoryRecord* a = accessoryIn(s, home_, id_);
        return a ? a->preferredUserSelectionType : 0;
    });
}

// Two things must hold: the handle was made for this home, and the accessory is still in the
// current state. A handle kept after its accessory was removed therefore answers false.
bool DVAccessory::isPartOfHome(const std::shared_ptr<DVHome>& home) const {
    auto graph = graph_.lock();
    if (!graph || !home || home->uniqueIdentifier() != home_) return false;
    return graph->read([&](const StoreState& s) { return accessoryIn(s, home_, id_) != nullptr; });
}

// Journals the call, asks whether a test has set a fate for it, and then makes the change through
// modifyStore. The completion receives a null error on success.
void DVAccessory::updatePreferredMediaUser(std::optional<FKUUID> user, int64_t selectionType,
                                           std::function<void(FKErrorPtr)> completion) {
    auto graph = graph_.lock();
    // Journaled before the fate is asked for, so refused and ignored calls are recorded too. An
    // entry reads like "updatePreferredMediaUser", the accessory identifier, "none", "0".
    journal("updatePreferredMediaUser " + id_.UUIDString() + " " +
            (user ? user->UUIDString() : std::string("none")) + " " +
            std::to_string(selectionType));
    // Holds the graph strongly so that its queue is still there when the answer is ready. With a
    // graph the completion is put on that queue; without one it runs at once on the calling
    // thread.
    auto finish = [graph, completion](FKErrorPtr e) {
        if (!completion) return;
        if (graph)
            graph->queue()->addOperationWithBlock([completion, e] { completion(e); });
        else
            completion(e);
    };
    FKErrorPtr error;
    switch (fateOfCall("updatePreferredMediaUser", &error)) {
        // Leaves without calling finish: nothing is written and the completion is never run, as if
        // the call had gone unanswered.
        case CallFate::Ignore:
            return;
        case CallFate::Refuse:
            return finish(error);
        case CallFate::Normal:
            break;
    }
    FKUUID home = home_, id = id_;
    modifyStore(
        [&](StoreState& s) {
            // Looks the accessory up again in the state being modified, because it may have been
            // removed since the handle was made. The block returns true only if it found the
            // accessory and set its fields.
            HomeRecord* h = s.home(home);
            if (!h) return false;
            for (auto& a : h->accessories)
                if (a.id == id) {
                    // The user and the selection type are set in the same modification, so the
                    // pair always comes from one call.
                    a.preferredMediaUser = user;
                    a.preferredUserSelectionType = selectionType;
                    return true;
                }
            return false;
        },
        &error);
    // The error is still null here unless modifyStore filled it in, since a normal fate leaves it
    // untouched.
    finish(error);
}

void DVAccessory::setDelegate(std::weak_ptr<DVAccessoryDelegatePrivate> d) {
    setWeak(mu_, delegate_, std::move(d));
}
std::shared_ptr<DVAccessoryDelegatePrivate> DVAccessory::delegate() const {
    return getWeak(mu_, delegate_);
}
std::string DVAccessory::description() const {
    return "<DVAccessory " + id_.UUIDString() + ">";
}

// ---- homes ----

std::string DVHome::name() const {
    auto graph = graph_.lock();
    if (!graph) return "";
    return graph->read([&](const StoreState& s) {
        const HomeRecord* h = homeIn(s, id_);
        return h ? h->name : std::string();
    });
}

std::shared_ptr<DVUser> DVHome::owner() const {
    auto graph = graph_.lock();
    if (!graph) return nullptr;
    auto id = graph->read([&](const StoreState& s) -> std::optional<FKUUID> {
        const HomeRecord* h = homeIn(s, id_);
        return h ? h->owner : std::nullopt;
    });
    return id ? graph->user(id_, *id) : nullptr;
}

std::shared_ptr<DVUser> DVHome::currentUser() const {
    auto graph = graph_.lock();
    if (!graph) return nullptr;
    auto id = graph->read([&](const StoreState& s) -> std::optional<FKUUID> {
        // The store names one current user for all homes. A home that does not list that user has
        // no current user, even though the identifier is set.
        if (!s.currentUser || !userIn(s, id_, *s.currentUser)) return std::nullopt;
        return s.currentUser;
    });
    return id ? graph->user(id_, *id) : nullptr;
}

bool DVHome::isCurrentUserHomeOwner() const {
    auto graph = graph_.lock();
    return graph && graph->read([&](const StoreState& s) {
        const HomeRecord* h = homeIn(s, id_);
        // Both identifiers must be present before they are compared. Otherwise a home without an
        // owner would count as owned whenever the store has no current user, because two empty
        // optionals are equal.
        return h && h->owner && s.currentUser && *h->owner == *s.currentUser;
    });
}

// Collects the identifiers in one read, in store order, and turns them into handles afterwards. A
// user removed in between still gets a handle, whose name then reads as empty.
std::vector<std::shared_ptr<DVUser>> DVHome::allUsers() const {
    std::vector<std::shared_ptr<DVUser>> out;
    auto graph = graph_.lock();
    if (!graph) return out;
    auto ids = graph->read([&](const StoreState& s) {
        std::vector<FKUUID> v;
        if (const HomeRecord* h = homeIn(s, id_))
            for (const auto& u : h->users) v.push_back(u.id);
        return v;
    });
    for (const auto& id : ids) out.push_back(graph->user(id_, id));
    return out;
}

std::vector<std::shared_ptr<DVAccessory>> DVHome::accessories() const {
    std::vector<std::shared_ptr<DVAccessory>> out;
    auto graph = graph_.lock();
    if (!graph) return out;
    auto ids = graph->read([&](const StoreState& s) {
        std::vector<FKUUID> v;
        if (const HomeRecord* h = homeIn(s, id_))
            for (const auto& a : h->accessories) v.push_back(a.id);
        return v;
    });
    for (const auto& id : ids) out.push_back(graph->accessory(id_, id));
    return out;
}

bool DVHome::isMultiUserEnabled() const {
    auto graph = graph_.lock();
    return graph && graph->read([&](const StoreState& s) {
        const HomeRecord* h = homeIn(s, id_);
        return h && h->multiUserEnabled;
    });
}

bool DVHome::hasAccessoryTypeCaldra() const {
    auto graph = graph_.lock();
    return graph && graph->read([&](const StoreState& s) {
        const HomeRecord* h = homeIn(s, id_);
        if (!h) return false;
        // One speaker is enough; this is the same category that isCaldra tests for a single
        // accessory.
        for (const auto& a : h->accessories)
            if (a.category == AccessoryCategory::Speaker) return true;
        return false;
    });
}

std::shared_ptr<DVUser> DVHome::userWithIdentifier(const FKUUID& identifier) const {
    auto graph = graph_.lock();
    if (!graph) return nullptr;
    // Membership is checked first, so an identifier the home does not list gives null instead of a
    // handle to nobody.
    bool found =
        graph->read([&](const StoreState& s) { return userIn(s, id_, identifier) != nullptr; });
    return found ? graph->user(id_, identifier) : nullptr;
}

std::shared_ptr<DVAccessory> DVHome::accessoryWithUniqueIdentifier(const FKUUID& identifier) const {
    auto graph = graph_.lock();
    if (!graph) return nullptr;
    bool found = graph->read(
        [&](const StoreState& s) { return accessoryIn(s, id_, identifier) != nullptr; });
    return found ? graph->accessory(id_, identifier) : nullptr;
}

bool DVHome::userIdentifierBelongsInHome(const FKUUID& identifier) const {
    return userWithIdentifier(identifier) != nullptr;
}

void DVHome::setDelegate(std::weak_ptr<DVHomeDelegate> d) {
    setWeak(mu_, delegate_, std::move(d));
}
std::shared_ptr<DVHomeDelegate> DVHome::delegate() const {
    return getWeak(mu_, delegate_);
}
std::string DVHome::description() const {
    return "<DVHome " + id_.UUIDString() + ">";
}
