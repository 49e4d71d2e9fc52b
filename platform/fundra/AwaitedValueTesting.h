// For tests: one value that a callback on another thread hands to the waiting test. get() waits
// until it came, at most the limit given at construction, so a lost callback fails the test
// instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

template <class T>
class FKAwaitedValue {
  public:
    explicit FKAwaitedValue(std::chrono::milliseconds limit = std::chrono::seconds(10))
        : limit_(limit) {}

    // Keeps `value` (a later call replaces an earlier one, and is counted).
    void set(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value_) ++extra_;
        value_ = std::move(value);
        cv_.notify_all();
    }
    // The value, once it came; nothing when the limit passed first.
    std::optional<T> get() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, limit_, [&] { return value_.has_value(); });
        return value_;
    }
    // How many calls of set() came after the first.
    int extraCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return extra_;
    }

  private:
    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
    int extra_ = 0;
};
