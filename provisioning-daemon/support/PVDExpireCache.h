// A count-limited cache whose entries expire a fixed number of seconds after they were stored.
// Expiry is tested at lookup; no timer runs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "fundra/FKCache.h"
#include "fundra/FKDate.h"
#include "fundra/FKValue.h"

// One stored value with the absolute time at which it was stored.
class _PVDExpireCacheEntry {
  public:
    // An entry stamped now.
    explicit _PVDExpireCacheEntry(FKValue value);

    FKTimeInterval creationTime() const { return creationTime_; }
    const FKValue& value() const { return value_; }

  private:
    FKTimeInterval creationTime_;
    FKValue value_;
};

class PVDExpireCache {
  public:
    static constexpr size_t kDefaultCountLimit = 10;

    // initWithExpiration:countLimit: and, without a limit, initWithExpiration:.
    explicit PVDExpireCache(double expiration, size_t countLimit = kDefaultCountLimit);
    PVDExpireCache(const PVDExpireCache&) = delete;
    PVDExpireCache& operator=(const PVDExpireCache&) = delete;

    double expiration() const { return expiration_; }
    size_t countLimit() const { return storage_.countLimit(); }

    // The value, or nothing when absent or expired (an expired entry is removed).
    FKValue objectForKey(const std::string& key);
    // Stores the value stamped now, replacing any earlier entry under the key.
    void setObject(FKValue value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();
    // Entries held now, expired ones included.
    size_t count() const;

  private:
    FKCache<std::string, std::shared_ptr<const _PVDExpireCacheEntry>> storage_;
    double expiration_;
};
