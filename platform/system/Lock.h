// Unfair locks: small mutual-exclusion locks with owner assertions.
//
//     os_unfair_lock lock = OS_UNFAIR_LOCK_INIT;
//     os_unfair_lock_lock(&lock); ... os_unfair_lock_unlock(&lock);
//
// The lock also meets the standard Lockable requirements (std::lock_guard<os_unfair_lock>).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

struct os_unfair_lock {
    std::mutex mutex;
    std::atomic<std::thread::id> owner{};

    void lock();
    void unlock();
    bool try_lock();
};
using os_unfair_lock_t = os_unfair_lock*;

#define OS_UNFAIR_LOCK_INIT \
    {}

void os_unfair_lock_lock(os_unfair_lock_t lock);
bool os_unfair_lock_trylock(os_unfair_lock_t lock);
// Unlocking a lock that the calling thread does not hold ends the process with a message.
void os_unfair_lock_unlock(os_unfair_lock_t lock);
void os_unfair_lock_assert_owner(const os_unfair_lock* lock);
void os_unfair_lock_assert_not_owner(const os_unfair_lock* lock);
