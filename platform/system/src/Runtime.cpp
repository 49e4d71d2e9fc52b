// Worker pool, activity accounting, blocking waits and the timer schedule.

#include "Runtime.h"

#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <thread>

#include "system/RunLoop.h"

namespace nsys {

void fatal(std::string_view message) {
    std::fprintf(stderr, "FATAL: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

// ---- Activity ----

namespace {

// A real-time wait of at most an hour: far deadlines are waited for in slices, and the clock
// arithmetic of the condition variable never overflows.
std::chrono::nanoseconds boundedWait(uint64_t nanoseconds) {
    constexpr uint64_t kHour = 3600ull * 1000000000ull;
    return std::chrono::nanoseconds(static_cast<int64_t>(std::min(nanoseconds, kHour)));
}

std::atomic<long> gBusy{0};
// Waiters that want to hear when the workers fall quiet, and waiters for main-queue work only.
std::atomic<int> gQuiescenceWaiters{0};
std::atomic<int> gMainWorkWaiters{0};
NoDestroy<std::mutex> gActivityMutex;
NoDestroy<std::condition_variable> gActivityCv;
thread_local bool tPoolThread = false;
thread_local bool tAnsweredWaiter = false;  // the current job woke a waiting thread

std::atomic<uint64_t> gQuietEpoch{0};

// Wakes the waiters for quiet (and, for new main-queue work, also the waiters for that only).
// A worker falling quiet after each block thus does not wake an idle dispatch_main.
void notifyActivityWaiters(bool mainWork) {
    gQuietEpoch.fetch_add(1);
    if (gQuiescenceWaiters.load() > 0 || (mainWork && gMainWorkWaiters.load() > 0)) {
        std::lock_guard<std::mutex> lock(gActivityMutex.get());
        gActivityCv.get().notify_all();
    }
}

}  // namespace

void activityBegin() {
    gBusy.fetch_add(1);
}

void activityEnd() {
    if (gBusy.fetch_sub(1) == 1) notifyActivityWaiters(false);
}

bool isPoolThread() {
    return tPoolThread;
}

PoolWorkScope::PoolWorkScope() : wasPoolThread_(tPoolThread) {
    activityBegin();
    tPoolThread = true;
}

PoolWorkScope::~PoolWorkScope() {
    tPoolThread = wasPoolThread_;
    activityEnd();
}

void noteMainWork() {
    notifyActivityWaiters(true);
}

std::size_t waitQuiescent() {
    const bool onMain = SystemRunLoop::isMainThread();
    std::size_t ran = 0;
    for (;;) {
        if (onMain) {
            while (runOneMainBlock()) ++ran;
        }
        std::unique_lock<std::mutex> lock(gActivityMutex.get());
        gQuiescenceWaiters.fetch_add(1);
        bool quiet = gBusy.load() <= 0 && (!onMain || !mainQueueHasWork());
        if (quiet) {
            gQuiescenceWaiters.fetch_sub(1);
            return ran;
        }
        gActivityCv.get().wait(lock,
                               [&] { return gBusy.load() <= 0 || (onMain && mainQueueHasWork()); });
        gQuiescenceWaiters.fetch_sub(1);
    }
}

bool waitForMainWork(uint64_t sliceNanoseconds, bool wakeOnQuiet) {
    std::unique_lock<std::mutex> lock(gActivityMutex.get());
    std::atomic<int>& waiters = wakeOnQuiet ? gQuiescenceWaiters : gMainWorkWaiters;
    waiters.fetch_add(1);
    // Also return when the workers fall quiet, so that the caller tests its condition again.
    const uint64_t epoch = gQuietEpoch.load();
    gActivityCv.get().wait_for(lock, boundedWait(sliceNanoseconds), [&] {
        return mainQueueHasWork() || (wakeOnQuiet && gQuietEpoch.load() != epoch);
    });
    waiters.fetch_sub(1);
    return mainQueueHasWork();
}

bool waitForMainWorkOrQuiet() {
    std::unique_lock<std::mutex> lock(gActivityMutex.get());
    gQuiescenceWaiters.fetch_add(1);
    gActivityCv.get().wait(lock, [&] { return mainQueueHasWork() || gBusy.load() <= 0; });
    gQuiescenceWaiters.fetch_sub(1);
    return mainQueueHasWork();
}

// ---- Worker pool ----

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    int idle = 0;
    int woken = 0;     // idle workers told of a job that have not yet taken one
    int spinning = 0;  // workers looking for a job for a moment before they sleep
    int threads = 0;
    // What a spinning worker looks at, on cache lines of their own, so that its looking does not
    // slow down the mutex.
    alignas(64) std::atomic<size_t> ready{0};            // jobs.size(), readable without the mutex
    alignas(64) std::atomic<uint64_t> spinHeartbeat{0};  // the spinning worker's last round
    char padding[56] = {};
};

NoDestroy<Pool> gPool;

int keepThreads() {
    static const int n = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
    return n;
}

// A worker whose job answered a waiter (a semaphore signal or group leave that woke someone) looks
// for the next job this long before it sleeps: the answered caller's next request usually comes
// right after, and a job taken this way costs no wake-up, which on an idle CPU takes tens of
// microseconds. One worker at a time does so, and never with a lock held. Other work keeps the
// plain wake-up: a stream of blocks handed to a serial queue lost about a third of its rate when
// a spinning worker took its drain (likely from where the spinning thread happened to run).
constexpr uint64_t kWorkerSpinNanoseconds = 50'000;
constexpr int kMaxSpinningWorkers = 1;

void workerMain();

// With the pool's mutex held: makes sure every ready job has a worker on its way. Workers already
// told, a spinning one (unless it lost its CPU while an idle one could be woken), or busy ones
// coming back for more take a job without another wake-up; an idle worker is woken, or a thread
// started, only for a job no one is on the way to take.
void coverReadyJobs(std::unique_lock<std::mutex>& lock) {
    Pool& pool = gPool.get();
    const int waiting = static_cast<int>(pool.jobs.size());
    int spinning = pool.spinning;
    if (spinning > 0 && pool.idle - pool.woken > 0 &&
        steadyNanoseconds() - pool.spinHeartbeat.load(std::memory_order_relaxed) >=
            kSpinGapNanoseconds)
        spinning = 0;
    if (waiting <= pool.woken + spinning) return;
    if (pool.idle - pool.woken <= 0) {
        ++pool.threads;
        lock.unlock();
        std::thread(workerMain).detach();
    } else {
        ++pool.woken;
        lock.unlock();
        pool.cv.notify_one();
    }
}

void workerMain() {
    tPoolThread = true;
    Pool& pool = gPool.get();
    std::unique_lock<std::mutex> lock(pool.mutex);
    bool ranJob = false;
    for (;;) {
        if (ranJob && tAnsweredWaiter && pool.jobs.empty() && pool.spinning < kMaxSpinningWorkers) {
            ++pool.spinning;
            pool.spinHeartbeat.store(steadyNanoseconds(), std::memory_order_relaxed);
            lock.unlock();
            spinUntil(
                kWorkerSpinNanoseconds,
                [&] { return pool.ready.load(std::memory_order_acquire) > 0; },
                &pool.spinHeartbeat);
            lock.lock();
            --pool.spinning;
        }
        while (pool.jobs.empty()) {
            ++pool.idle;
            // Every return counts as the wake-up it may have been, so that a worker told of a
            // job someone else took is not counted as on its way to the next one.
            bool timedOut =
                pool.cv.wait_for(lock, std::chrono::seconds(20)) == std::cv_status::timeout;
            --pool.idle;
            if (pool.woken > 0) --pool.woken;
            if (timedOut && pool.jobs.empty() && pool.threads > keepThreads()) {
                --pool.threads;
                return;
            }
        }
        std::function<void()> job = std::move(pool.jobs.front());
        pool.jobs.pop_front();
        pool.ready.store(pool.jobs.size(), std::memory_order_relaxed);
        lock.unlock();
        tAnsweredWaiter = false;
        job();
        job = nullptr;
        activityEnd();
        ranJob = true;
        lock.lock();
    }
}

}  // namespace

void poolSubmit(std::function<void()> job) {
    activityBegin();
    Pool& pool = gPool.get();
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.jobs.push_back(std::move(job));
    pool.ready.store(pool.jobs.size(), std::memory_order_release);
    coverReadyJobs(lock);
}

void noteWaiterAnswered() {
    tAnsweredWaiter = true;
}

PoolSpin::PoolSpin() {
    if (!tPoolThread || !tAnsweredWaiter) return;
    Pool& pool = gPool.get();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.spinning >= kMaxSpinningWorkers || !pool.jobs.empty()) return;
    ++pool.spinning;
    pool.spinHeartbeat.store(steadyNanoseconds(), std::memory_order_relaxed);
    active_ = true;
}

bool PoolSpin::jobReady() const {
    return active_ && gPool.get().ready.load(std::memory_order_acquire) > 0;
}

void PoolSpin::end(bool returnsToPool) {
    if (!active_) return;
    active_ = false;
    Pool& pool = gPool.get();
    std::unique_lock<std::mutex> lock(pool.mutex);
    --pool.spinning;
    if (!returnsToPool) coverReadyJobs(lock);
}

// ---- Short spins before sleeping ----

uint64_t steadyNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void spinYield() {
    sched_yield();
}

namespace {

// Waits that last longer than this are not worth a spin.
constexpr uint64_t kSpinBoundNanoseconds = 200'000;
// Each thread's running mean of its recent waits (an eighth of each new wait).
thread_local uint64_t tMeanWait = kSpinBoundNanoseconds;

}  // namespace

uint64_t AdaptiveSpin::budget() {
    // Half as much again as the mean covers the spread of a steady chain; a thread whose waits
    // outlast the bound sleeps at once.
    if (tMeanWait >= kSpinBoundNanoseconds) return 0;
    return std::min(kSpinBoundNanoseconds, tMeanWait + tMeanWait / 2);
}

void AdaptiveSpin::record(uint64_t nanoseconds) {
    const uint64_t clipped = std::min<uint64_t>(nanoseconds, 8 * kSpinBoundNanoseconds);
    tMeanWait = tMeanWait - tMeanWait / 8 + clipped / 8;
}

// ---- Blocking waits ----

namespace {

struct WaitRegistry {
    std::mutex mutex;
    std::multiset<Waitable*> waitables;
};
NoDestroy<WaitRegistry> gWaitRegistry;

}  // namespace

bool Waitable::wait(std::unique_lock<std::mutex>& lock, dispatch_time_t deadline,
                    const std::function<bool()>& done) {
    const bool pool = isPoolThread();
    const bool timed = deadline != DISPATCH_TIME_FOREVER;
    bool registered = false;
    for (;;) {
        if (done()) break;
        if (timed && SystemClock::now() >= deadline) break;
        const bool manual = SystemClock::isManual();
        if (timed && manual && !registered) {
            // Register without holding our mutex: the clock takes the registry lock first.
            lock.unlock();
            {
                std::lock_guard<std::mutex> r(gWaitRegistry.get().mutex);
                gWaitRegistry.get().waitables.insert(this);
            }
            registered = true;
            lock.lock();
            continue;
        }
        const uint64_t generation = wakeGeneration_;
        if (pool) {
            ++blockedPoolWaiters_;
            activityEnd();
        }
        if (!timed || manual) {
            cv_.wait(lock);
        } else {
            uint64_t now = SystemClock::now();
            cv_.wait_for(lock, boundedWait(deadline > now ? deadline - now : 0));
        }
        if (pool && generation == wakeGeneration_) {
            // Not woken by wake(): count ourselves in again.
            --blockedPoolWaiters_;
            activityBegin();
        }
    }
    const bool result = done();
    if (registered) {
        lock.unlock();
        {
            std::lock_guard<std::mutex> r(gWaitRegistry.get().mutex);
            auto& set = gWaitRegistry.get().waitables;
            set.erase(set.find(this));
        }
        lock.lock();
    }
    return result;
}

void Waitable::wakeLocked() {
    ++wakeGeneration_;
    // The woken pool threads count as busy from now, before they run again.
    for (; blockedPoolWaiters_ > 0; --blockedPoolWaiters_) activityBegin();
}

void Waitable::wake() {
    wakeLocked();
    cv_.notify_all();
}

void clockMoved() {
    std::lock_guard<std::mutex> r(gWaitRegistry.get().mutex);
    for (Waitable* w : gWaitRegistry.get().waitables) {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->wake();
    }
}

// ---- Timer schedule ----

namespace {

struct Timers {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<TimerKey, std::function<void()>> entries;
    uint64_t sequence = 0;
    bool threadStarted = false;
};
NoDestroy<Timers> gTimers;

void timerThreadMain() {
    Timers& t = gTimers.get();
    std::unique_lock<std::mutex> lock(t.mutex);
    for (;;) {
        if (SystemClock::isManual() || t.entries.empty()) {
            t.cv.wait(lock);
            continue;
        }
        uint64_t now = SystemClock::now();
        auto first = t.entries.begin();
        if (first->first.first > now) {
            t.cv.wait_for(lock, boundedWait(first->first.first - now));
            continue;
        }
        std::function<void()> fire = std::move(first->second);
        t.entries.erase(first);
        lock.unlock();
        fire();
        fire = nullptr;
        lock.lock();
    }
}

}  // namespace

TimerKey timerAdd(dispatch_time_t deadline, std::function<void()> fire) {
    Timers& t = gTimers.get();
    std::unique_lock<std::mutex> lock(t.mutex);
    TimerKey key{deadline, ++t.sequence};
    bool earliest = t.entries.empty() || key < t.entries.begin()->first;
    t.entries.emplace(key, std::move(fire));
    if (!t.threadStarted) {
        t.threadStarted = true;
        std::thread(timerThreadMain).detach();
    }
    lock.unlock();
    if (earliest) t.cv.notify_all();
    return key;
}

bool timerRemove(const TimerKey& key) {
    std::function<void()> dropped;
    Timers& t = gTimers.get();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(key);
    if (it == t.entries.end()) return false;
    dropped = std::move(it->second);
    t.entries.erase(it);
    return true;
}

bool timerTakeDue(dispatch_time_t limit, TimerKey* key, std::function<void()>* fire) {
    Timers& t = gTimers.get();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.entries.empty() || t.entries.begin()->first.first > limit) return false;
    auto first = t.entries.begin();
    *key = first->first;
    *fire = std::move(first->second);
    t.entries.erase(first);
    return true;
}

std::size_t timerCount() {
    Timers& t = gTimers.get();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.entries.size();
}

void timerWakeThread() {
    Timers& t = gTimers.get();
    { std::lock_guard<std::mutex> lock(t.mutex); }
    t.cv.notify_all();
}

}  // namespace nsys
