/*
 * Turns the now-playing registry's entries for one origin into a yes-or-no state and tells the
 * delegate when that state flips. The state starts as no and follows the watcher from then on.
 */
#include "plavoraqueuecontroller/PLVPlayStateManager.h"

#include "plavoraqueuecontroller/PLVSNNowPlayingInfoManager.h"

std::shared_ptr<PLVPlayStateManager> PLVPlayStateManager::initWithOrigin(
    const std::string& origin) {
    auto manager = std::make_shared<PLVPlayStateManager>(origin);
    // Weak, so the registry's copy of the block does not keep the manager alive and its destructor
    // can remove the watcher.
    std::weak_ptr<PLVPlayStateManager> weak = manager;
    manager->watcher_ = PLVSNNowPlayingInfoManager::addWatcher(
        origin, [weak](const std::optional<PLVNowPlayingEntry>& entry) {
            auto self = weak.lock();
            if (!self) return;
            bool isPlavora = entry && entry->playerPath.client() == kVXPlavoraClient;
            std::shared_ptr<PLVPlayStateManagerDelegate> delegate;
            {
                std::lock_guard<std::mutex> lock(self->mu_);
                // One kVXPlavoraClient path replacing another leaves the answer true, so the
                // delegate hears nothing.
                if (isPlavora == self->isNowPlayingApp_) return;
                self->isNowPlayingApp_ = isPlavora;
                delegate = self->delegate_.lock();
            }
            if (delegate) delegate->playStateManagerNowPlayingApplicationChanged(*self, isPlavora);
        });
    return manager;
}

PLVPlayStateManager::~PLVPlayStateManager() {
    PLVSNNowPlayingInfoManager::removeWatcher(watcher_);
}

void PLVPlayStateManager::setPlayStateManagerDelegate(
    std::weak_ptr<PLVPlayStateManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mu_);
    delegate_ = std::move(delegate);
}

bool PLVPlayStateManager::isNowPlayingApp() const {
    std::lock_guard<std::mutex> lock(mu_);
    return isNowPlayingApp_;
}
