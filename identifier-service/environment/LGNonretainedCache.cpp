/*
 * Shares objects by key without owning them: a value stays available only while someone outside
 * the cache holds it. One mutex guards the map in every method, and an entry whose value has died
 * is dropped or refilled when its key is next used.
 */
#include "LGNonretainedCache.h"

std::shared_ptr<void> LGNonretainedCache::objectForKeyedSubscript(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(key);
    if (it == cache_.end()) return nullptr;
    auto value = it->second->value.lock();
    if (!value) cache_.erase(it);
    return value;
}

void LGNonretainedCache::setObject(const std::shared_ptr<void>& object, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!object) {
        cache_.erase(key);
        return;
    }
    auto& box = cache_[key];
    if (!box) box = std::make_shared<LGWeakRef>();
    box->value = object;
}

std::shared_ptr<void> LGNonretainedCache::objectForKeyedSubscript(
    const std::string& key, const std::function<std::shared_ptr<void>()>& creation) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& box = cache_[key];
    if (!box) box = std::make_shared<LGWeakRef>();
    if (auto value = box->value.lock()) return value;
    // The mutex is not recursive, so the block must not call back into this cache.
    auto value = creation ? creation() : nullptr;
    box->value = value;
    // A null result leaves no empty box under the key.
    if (!value) cache_.erase(key);
    return value;
}
