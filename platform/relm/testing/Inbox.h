// Test support: collects values that other threads hand over (replies, events, peers), so a test
// waits for them a bounded time instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

template <class T>
class Inbox {
  public:
    void put(T value) {
        std::lock_guard<std::mutex> lock(mu_);
        items_.push_back(std::move(value));
        cv_.notify_all();
    }
    // The next item, waiting at most `limit`; nothing when none comes.
    std::optional<T> takeWithin(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        return v;
    }
    // The next item, waiting up to ten seconds; fails the test when none comes.
    T take() {
        std::optional<T> v = takeWithin(std::chrono::seconds(10));
        EXPECT_TRUE(v.has_value()) << "nothing arrived";
        return v ? std::move(*v) : T{};
    }
    // True when nothing is waiting now (after a barrier, nothing more can be on its way).
    bool empty() {
        std::lock_guard<std::mutex> lock(mu_);
        return items_.empty();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
};
