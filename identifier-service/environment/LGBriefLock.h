// A lock held for a few microseconds at a time by threads that all do the same short work: a
// thread that finds it taken looks again for a little while before it sleeps, which saves it and
// the holder the trip through the kernel to sleep and to wake it. Meets the Lockable
// requirements (std::lock_guard, std::unique_lock).
#pragma once

#include <mutex>

class LGBriefLock {
  public:
    void lock() {
        for (int spin = 0; spin < kSpins; ++spin) {
            if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        mutex_.lock();
    }
    bool try_lock() {
        return mutex_.try_lock();
    }
    void unlock() {
        mutex_.unlock();
    }

  private:
    // Some tens of microseconds at most: longer than the work it guards, shorter than a sleep
    // and a wake-up on a busy machine.
    static constexpr int kSpins = 1000;
    std::mutex mutex_;
};
