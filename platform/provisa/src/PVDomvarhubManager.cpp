/*
 * Wraps the home manager in one process-wide object and passes its endpoint events on to a single
 * registered delegate. Events arrive through the homeManagerDid... callbacks, are wrapped as
 * PVDomvarhubEndpoint objects and go to whichever delegate is registered at that moment. The
 * delegate is held weakly under a mutex, so an event with no live delegate is dropped.
 */
#include "provisa/PVDomvarhubManager.h"

#include <algorithm>

std::shared_ptr<PVDomvarhubManager> PVDomvarhubManager::shared() {
    static const std::shared_ptr<PVDomvarhubManager> instance = create();
    return instance;
}

// Two steps are needed because setDelegate takes the finished shared object, which a constructor
// could not yet supply. Shared ownership is also what lets the callbacks use shared_from_this().
std::shared_ptr<PVDomvarhubManager> PVDomvarhubManager::create() {
    auto m = std::shared_ptr<PVDomvarhubManager>(new PVDomvarhubManager);
    auto config = DVMutableHomeManagerConfiguration::initWithOptions(0, 0);
    config->setDelegateQueue(FKOperationQueue::create("com.korvane.provisa.domvarhub"));
    m->homeManager_ = DVHomeManager::initWithHomeMangerConfiguration(config);
    m->homeManager_->setDelegate(m);
    return m;
}

void PVDomvarhubManager::registerForDomvarhubMangerDelegate(
    std::weak_ptr<PVDomvarhubManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(delegate);
}

// Returns a strong reference and releases the mutex before the caller uses it, so a delegate may
// register another one from inside a callback without deadlocking.
std::shared_ptr<PVDomvarhubManagerDelegate> PVDomvarhubManager::delegate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return delegate_.lock();
}

std::vector<std::shared_ptr<DVAccessory>> PVDomvarhubManager::activeEndpointAccessories(
    const std::shared_ptr<DVHome>& home) const {
    std::vector<std::shared_ptr<DVAccessory>> out;
    if (!home) return out;
    // The result follows the order of the active identifiers; those unknown to this home, or whose
    // accessory is not an endpoint, are skipped.
    for (const auto& id : homeManager_->activeEndpointIdentifiers())
        if (auto acc = home->accessoryWithUniqueIdentifier(id))
            if (acc->isEndpoint()) out.push_back(std::move(acc));
    return out;
}

void PVDomvarhubManager::homeManagerDidActivateEndpoint(const std::shared_ptr<DVHomeManager>&,
                                                        const FKUUID& accessoryIdentifier) {
    if (auto d = delegate())
        d->domvarhubManagerDidAddEndpoint(
            shared_from_this(), std::make_shared<PVDomvarhubEndpoint>(accessoryIdentifier));
}

void PVDomvarhubManager::homeManagerDidDeactivateEndpoint(const std::shared_ptr<DVHomeManager>&,
                                                          const FKUUID& accessoryIdentifier) {
    if (auto d = delegate())
        d->domvarhubManagerDidRemoveEndpoint(
            shared_from_this(), std::make_shared<PVDomvarhubEndpoint>(accessoryIdentifier));
}
