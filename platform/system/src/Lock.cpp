// Unfair locks with owner tracking.

#include "system/Lock.h"

#include "Runtime.h"

void os_unfair_lock::lock() {
    // Relaxed order is enough: a thread's id is stored here only by that thread, so a stale value
    // from another one never matches. The check precedes mutex.lock(), which the holder must not
    // enter twice.
    if (owner.load(std::memory_order_relaxed) == std::this_thread::get_id())
        nsys::fatal("os_unfair_lock: recursive lock attempt");
    mutex.lock();
    owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void os_unfair_lock::unlock() {
    if (owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        nsys::fatal("os_unfair_lock: unlock of a lock not owned by the current thread");
    // Cleared while the mutex is still held; after the unlock this store could erase the id of the
    // next holder.
    owner.store(std::thread::id(), std::memory_order_relaxed);
    mutex.unlock();
}

bool os_unfair_lock::try_lock() {
    // A failed try returns before owner is touched, so the current holder's id stays.
    if (!mutex.try_lock()) return false;
    owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void os_unfair_lock_lock(os_unfair_lock_t lock) {
    lock->lock();
}
bool os_unfair_lock_trylock(os_unfair_lock_t lock) {
    return lock->try_lock();
}
void os_unfair_lock_unlock(os_unfair_lock_t lock) {
    lock->unlock();
}

void os_unfair_lock_assert_owner(const os_unfair_lock* lock) {
    if (lock->owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        nsys::fatal("os_unfair_lock: lock not owned by the current thread");
}

void os_unfair_lock_assert_not_owner(const os_unfair_lock* lock) {
    if (lock->owner.load(std::memory_order_relaxed) == std::this_thread::get_id())
        nsys::fatal("os_unfair_lock: lock unexpectedly owned by the current thread");
}
