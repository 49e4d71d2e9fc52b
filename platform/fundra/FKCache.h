// A thread-safe count-limited cache. When a store would pass the count limit, the least
// recently used entries are dropped. A limit of 0 means no limit.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

// Keeps entries in a list ordered by last use, with a hash index from each key to its list node,
// so lookup, reordering and removal take constant time on average. Reads and stores move their
// entry to the front, and trimming drops entries from the back. One mutex guards the list, index,
// limit and name, and both containers must hold the same keys.
template <class Key, class Value, class Hash = std::hash<Key>>
class FKCache {
  public:
    FKCache() = default;
    explicit FKCache(size_t countLimit) : limit_(countLimit) {}
    FKCache(const FKCache&) = delete;
    FKCache& operator=(const FKCache&) = delete;

    std::optional<Value> objectForKey(const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        // Splicing relinks the node without copying it, so the iterator held in the index stays
        // valid.
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void setObject(Value value, const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.begin(), order_, it->second);
        } else {
            order_.emplace_front(key, std::move(value));
            index_.emplace(key, order_.begin());
        }
        trim();
    }

    void removeObjectForKey(const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return;
        order_.erase(it->second);
        index_.erase(it);
    }

    void removeAllObjects() {
        std::lock_guard<std::mutex> lock(mutex_);
        index_.clear();
        order_.clear();
    }

    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return index_.size();
    }

    size_t countLimit() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return limit_;
    }

    void setCountLimit(size_t limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        limit_ = limit;
        trim();
    }

    std::string name() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return name_;
    }
    void setName(std::string name) {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = std::move(name);
    }

  private:
    // Callers already hold the mutex, which is not recursive. With limit 2 and a, b, c stored in
    // turn, c makes the size 3 and a, at the back, is dropped.
    void trim() {
        while (limit_ != 0 && index_.size() > limit_) {
            // The index entry goes first because its key is read from the list node that pop_back
            // destroys.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    mutable std::mutex mutex_;
    size_t limit_ = 0;
    std::string name_;
    std::list<std::pair<Key, Value>> order_;  // most recently used first
    std::unordered_map<Key, typename std::list<std::pair<Key, Value>>::iterator, Hash> index_;
};
