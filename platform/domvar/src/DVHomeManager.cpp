/*
 * Answers questions about homes from state held by a shared Graph, and registers containers for
 * cloud share invitations beside it. A manager is built in two steps, construction and then
 * linking back into its graph, and the graph starts with the first setDelegate call. The queries
 * copy plain ids out of a graph read and then ask the graph for the objects that stand for them.
 * The share manager holds the graph weakly, guards its delegate and containers with a mutex, and
 * delivers completions and invitation offers on the graph's queue.
 */
#include "domvar/DVHomeManager.h"

#include "Graph.h"

using namespace domvar;

// Zero means no flag is set and reads "Ready". Otherwise the names of the set bits are joined in
// table order, so Loading and CloudSyncing together give "Loading | CloudSyncing". Bits without a
// name are not dropped: they are gathered in rest and appended as one hexadecimal number.
std::string DVHomeManagerStatusToString(uint64_t status) {
    if (status == 0) return "Ready";
    static const std::pair<uint64_t, const char*> kBits[] = {
        {DVHomeManagerStatusLoading, "Loading"},
        {DVHomeManagerStatusCloudSyncing, "CloudSyncing"},
        {DVHomeManagerStatusDataMigrating, "DataMigrating"},
        {DVHomeManagerStatusAccountUnavailable, "AccountUnavailable"}};
    std::string s;
    uint64_t rest = status;
    for (const auto& [bit, name] : kBits)
        if (status & bit) {
            s += (s.empty() ? "" : " | ") + std::string(name);
            rest &= ~bit;
        }
    if (rest) {
        char buf[32];
        snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(rest));
        s += (s.empty() ? "" : " | ") + std::string(buf);
    }
    return s;
}

std::shared_ptr<DVHomeManager> DVHomeManager::initWithHomeMangerConfiguration(
    std::shared_ptr<DVHomeManagerConfiguration> configuration) {
    auto m = std::shared_ptr<DVHomeManager>(new DVHomeManager(std::move(configuration)));
    // The links back to the manager need a shared_ptr to it, which does not exist while the
    // constructor runs. They are therefore set here, before anyone can call setDelegate and start
    // the graph.
    m->graph_->manager = m;
    m->graph_->shareManager = m->shareManager_;
    return m;
}

DVHomeManager::DVHomeManager(std::shared_ptr<DVHomeManagerConfiguration> configuration)
    : configuration_(configuration ? std::move(configuration)
                                   : DVMutableHomeManagerConfiguration::initWithOptions(0, 0)) {
    // A configuration without a delegate queue gets one of its own, so the graph has a queue to
    // deliver on. The graph must exist before the share manager, which is constructed from it.
    auto queue = configuration_->delegateQueue();
    if (!queue) queue = FKOperationQueue::create("com.korvane.domvar.delegate");
    graph_ = std::make_shared<Graph>(std::move(queue));
    shareManager_ = std::make_shared<DVUserCloudShareManager>(graph_);
}

DVHomeManager::~DVHomeManager() = default;

void DVHomeManager::setDelegate(std::weak_ptr<DVHomeManagerDelegate> delegate) {
    bool start;
    {
        std::lock_guard<std::mutex> lock(mu_);
        delegate_ = std::move(delegate);
        // Only the first call sees started_ false, so replacing the delegate later does not start
        // the graph again. The call to start comes after the lock is released, because a callback
        // that asks for delegate() would otherwise wait on mu_.
        start = !started_;
        started_ = true;
    }
    if (start) graph_->start();
}

std::shared_ptr<DVHomeManagerDelegate> DVHomeManager::delegate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return delegate_.lock();
}

uint64_t DVHomeManager::status() const {
    // Before the first load the manager is still loading.
    if (!graph_->loaded()) return DVHomeManagerStatusLoading;
    return graph_->read([](const StoreState& s) { return s.status; });
}

std::vector<std::shared_ptr<DVHome>> DVHomeManager::homes() const {
    // Only the ids leave the read callback. The DVHome objects are fetched afterwards, so the
    // graph is not called again from inside its own read. The result keeps the store's order.
    auto ids = graph_->read([](const StoreState& s) {
        std::vector<FKUUID> v;
        for (const auto& h : s.homes) v.push_back(h.id);
        return v;
    });
    std::vector<std::shared_ptr<DVHome>> out;
    for (const auto& id : ids) out.push_back(graph_->home(id));
    return out;
}

std::shared_ptr<DVAccessory> DVHomeManager::currentAccessory() const {
    // The store names the current accessory by id alone, but the graph needs the home's id too, so
    // the homes are searched for the one holding it. No current accessory, or one that no home
    // lists, gives null.
    auto where = graph_->read([](const StoreState& s) -> std::optional<std::pair<FKUUID, FKUUID>> {
        if (!s.currentAccessory) return std::nullopt;
        for (const auto& h : s.homes)
            for (const auto& a : h.accessories)
                if (a.id == *s.currentAccessory) return std::make_pair(h.id, a.id);
        return std::nullopt;
    });
    return where ? graph_->accessory(where->first, where->second) : nullptr;
}

bool DVHomeManager::isHomeRemovedPermanently(const FKUUID& homeIdentifier) const {
    journal("isHomeRemovedPermanently " + homeIdentifier.UUIDString());
    return graph_->read([&](const StoreState& s) {
        for (const auto& id : s.removedPermanently)
            if (id == homeIdentifier) return true;
        return false;
    });
}

std::vector<FKUUID> DVHomeManager::activeEndpointIdentifiers() const {
    return graph_->read([](const StoreState& s) { return s.endpoints; });
}

// ---- cloud shares ----

std::string DVHomeCloudShareInvitation::description() const {
    return "<DVHomeCloudShareInvitation " + identifier_.UUIDString() + " container " +
           containerID_ + ">";
}

std::string DVUserCloudShareClientInfo::description() const {
    return "<DVUserCloudShareClientInfo>";
}

void DVUserCloudShareManager::setDelegate(std::weak_ptr<DVUserCloudShareManagerDelegate> d) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(d);
}

std::shared_ptr<DVUserCloudShareManagerDelegate> DVUserCloudShareManager::delegate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return delegate_.lock();
}

std::set<std::string> DVUserCloudShareManager::registeredContainers() const {
    std::lock_guard<std::mutex> lock(mu_);
    return containers_;
}

void DVUserCloudShareManager::registerForContainerIDs(std::vector<std::string> containerIDs,
                                                      std::function<void(FKErrorPtr)> completion) {
    std::string entry = "registerForContainerIDs";
    for (const auto& c : containerIDs) entry += " " + c;
    journal(entry);
    auto graph = graph_.lock();
    if (!graph) return;
    FKErrorPtr error;
    CallFate fate = fateOfCall("registerForContainerIDs", &error);
    // An ignored call ends here: nothing is registered and the completion is not called. With a
    // fate other than Normal the containers stay unregistered, yet the block below still runs and
    // passes on the error.
    if (fate == CallFate::Ignore) return;
    if (fate == CallFate::Normal) {
        std::lock_guard<std::mutex> lock(mu_);
        // Registration adds to the set, so "b" after "a" leaves both and a repeated id changes
        // nothing. It happens before the block is queued, so the containers are in place when
        // invitations are offered.
        containers_.insert(containerIDs.begin(), containerIDs.end());
    }
    // The block holds the graph weakly so that waiting on the graph's queue does not keep the
    // graph alive. The completion still runs if the graph has gone, and it runs before any
    // invitation is offered.
    graph->queue()->addOperationWithBlock([weak = std::weak_ptr<Graph>(graph), completion, error] {
        if (completion) completion(error);
        if (auto g = weak.lock()) g->offerInvitations();
    });
}
