/*
 * Wraps each value with the time it was stored and checks that stamp at lookup, on top of a store
 * limited by count.
 */
#include "PVDExpireCache.h"

_PVDExpireCacheEntry::_PVDExpireCacheEntry(FKValue value)
    : creationTime_(FKAbsoluteTimeGetCurrent()), value_(std::move(value)) {}

PVDExpireCache::PVDExpireCache(double expiration, size_t countLimit)
    : storage_(countLimit), expiration_(expiration) {}

FKValue PVDExpireCache::objectForKey(const std::string& key) {
    auto entry = storage_.objectForKey(key);
    if (!entry) return {};
    // With an expiration of 60, an entry stored at 1000 is still returned at 1060 and removed by a
    // later lookup; a hit does not renew the stamp.
    if ((*entry)->creationTime() + expiration_ < FKAbsoluteTimeGetCurrent()) {
        storage_.removeObjectForKey(key);
        return {};
    }
    return (*entry)->value();
}

void PVDExpireCache::setObject(FKValue value, const std::string& key) {
    storage_.setObject(std::make_shared<const _PVDExpireCacheEntry>(std::move(value)), key);
}

void PVDExpireCache::removeObjectForKey(const std::string& key) {
    storage_.removeObjectForKey(key);
}

void PVDExpireCache::removeAllObjects() {
    storage_.removeAllObjects();
}

size_t PVDExpireCache::count() const {
    return storage_.count();
}
