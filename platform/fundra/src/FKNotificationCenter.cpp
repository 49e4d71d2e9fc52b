/*
 * Keeps a list of observers and calls their blocks on the posting thread. Posting copies the
 * matching observers under the lock and calls them after releasing it, so a block may add or
 * remove observers or post again. Removal also sets a flag, which a posting already under way
 * tests before each call.
 */
#include "fundra/FKNotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "fundra/FKProcessShared.h"

class FKNotificationObserver {
  public:
    FKNotificationObserver(std::string n, std::function<void(const FKNotification&)> b)
        : name(std::move(n)), block(std::move(b)) {}
    const std::string name;
    const std::function<void(const FKNotification&)> block;
    std::atomic<bool> removed{false};
};

std::shared_ptr<FKNotificationCenter> FKNotificationCenter::defaultCenter() {
    static const auto& center = FKMakeProcessShared<FKNotificationCenter>();
    return center;
}

FKNotificationCenter::FKNotificationCenter() = default;

FKNotificationObserverPtr FKNotificationCenter::addObserverForName(
    const std::string& name, std::function<void(const FKNotification&)> block) {
    auto observer = std::make_shared<FKNotificationObserver>(name, std::move(block));
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.push_back(observer);
    return observer;
}

void FKNotificationCenter::removeObserver(const FKNotificationObserverPtr& observer) {
    if (!observer) return;
    // Set before taking the lock, so a posting that has already copied its targets can still skip
    // this observer. A block that is already running is not waited for.
    observer->removed = true;
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void FKNotificationCenter::postNotification(const FKNotification& notification) {
    std::vector<FKNotificationObserverPtr> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An observer with an empty name receives every notification.
        for (const auto& o : observers_)
            if (o->name.empty() || o->name == notification.name) targets.push_back(o);
    }
    for (const auto& o : targets) {
        if (!o->removed && o->block) o->block(notification);
    }
}

void FKNotificationCenter::postNotificationName(const std::string& name, const FKValue& object,
                                                const FKDictionary& userInfo) {
    postNotification(FKNotification{name, object, userInfo});
}
