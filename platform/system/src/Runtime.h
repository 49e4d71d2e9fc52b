// Internals shared by the parts of the system library: the worker pool, activity accounting for
// the manual clock, blocking waits, the timer schedule and the device root.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "fundra/FKProcessShared.h"
#include "system/Clock.h"

namespace nsys {

// A process-wide object that is never destroyed, so that worker threads still running at exit
// never see it torn down.
template <class T>
using NoDestroy = FKNoDestroy<T>;

[[noreturn]] void fatal(std::string_view message);

// ---- Activity (how much work is running or ready, for the manual clock) ----

void activityBegin();
void activityEnd();
bool isPoolThread();
// Work that another thread runs in place of a worker (a synchronous block run in place): it
// counts as a worker's while the scope lasts.
class PoolWorkScope {
  public:
    PoolWorkScope();
    ~PoolWorkScope();
    PoolWorkScope(const PoolWorkScope&) = delete;
    PoolWorkScope& operator=(const PoolWorkScope&) = delete;

  private:
    bool wasPoolThread_;
};
// Waits until no worker runs or has ready work (blocked waiters do not count). On the main
// thread it also runs the ready main-queue blocks, and waits for the main queue to be empty.
// Answers the number of main-queue blocks it ran.
std::size_t waitQuiescent();

// ---- Worker pool ----

void poolSubmit(std::function<void()> job);

// The calling thread's work woke a thread waiting for it (a semaphore or group wait): a worker
// then looks a moment for the next job before it sleeps, as that thread's next request usually
// follows at once.
void noteWaiterAnswered();

// A pool worker that is about to give its thread back and looks a moment longer for more of its
// own work (a serial queue's next block) stands in for the pool's spinning worker meanwhile, so
// that a job submitted then is left to it rather than waking another worker. Only after its job
// answered a waiter (noteWaiterAnswered); nothing happens off a pool thread or when another worker
// spins already.
class PoolSpin {
  public:
    PoolSpin();
    ~PoolSpin() { end(false); }
    PoolSpin(const PoolSpin&) = delete;
    PoolSpin& operator=(const PoolSpin&) = delete;

    // A job waits for this worker: stop looking.
    bool jobReady() const;
    // Stops standing in. Unless the worker goes straight back to the pool (where it takes the
    // job), a job that came meanwhile gets another worker.
    void end(bool returnsToPool);

  private:
    bool active_ = false;
};

// ---- Main queue (implemented with dispatch) ----

// Runs one ready main-queue block; false when none was ready.
bool runOneMainBlock();
bool mainQueueHasWork();
// Waits (main thread) until a main block is ready, the workers fall quiet (when wakeOnQuiet)
// or `slice` real nanoseconds pass. Answers true when a block is ready.
bool waitForMainWork(uint64_t sliceNanoseconds, bool wakeOnQuiet = true);
// Waits until a main block is ready or no worker runs. Answers true when a block is ready.
bool waitForMainWorkOrQuiet();
void noteMainWork();

// ---- Blocking waits ----

// A mutex and condition with the bookkeeping that lets the manual clock know when pool threads
// are blocked, and wakes timed waiters when the manual clock moves.
class Waitable {
  public:
    std::mutex mutex;

    // With `lock` held: waits until `done()` or `deadline`; answers done().
    bool wait(std::unique_lock<std::mutex>& lock, dispatch_time_t deadline,
              const std::function<bool()>& done);
    // With the mutex held: wakes every waiter.
    void wake();
    // The same in two steps: the bookkeeping with the mutex held, then the wake-up itself after
    // the mutex is released, so that the woken thread does not find it still taken. Only for a
    // waitable the waker keeps alive until notify() returns.
    void wakeLocked();
    void notify() { cv_.notify_all(); }

  private:
    std::condition_variable cv_;
    int blockedPoolWaiters_ = 0;
    uint64_t wakeGeneration_ = 0;
    friend void clockMoved();
};

// Wakes every timed waiter (the manual clock moved).
void clockMoved();

// ---- Short spins before sleeping ----

// One round of a busy wait: tells the CPU the thread is spinning.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

uint64_t steadyNanoseconds();
// Gives the CPU to another runnable thread, if any.
void spinYield();

// A spin offers its CPU to other runnable threads this often...
constexpr uint64_t kSpinYieldNanoseconds = 10'000;
// ...and ends when it finds it was off the CPU longer than this: then other threads want the
// CPUs, and a sleeping thread is woken as soon as a spinning one would see its event.
constexpr uint64_t kSpinGapNanoseconds = 20'000;

// Looks at `ready` until it answers true, `boundNanoseconds` of real time pass or the machine
// turns out busy; answers its last answer. The caller holds no lock. `heartbeat`, when given,
// is set to the time of each round, so that others can tell whether the spin still runs.
template <class Ready>
bool spinUntil(uint64_t boundNanoseconds, Ready&& ready,
               std::atomic<uint64_t>* heartbeat = nullptr) {
    if (ready()) return true;
    if (boundNanoseconds == 0) return false;
    const uint64_t start = steadyNanoseconds();
    uint64_t last = start, lastYield = start;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            cpuRelax();
            if (ready()) return true;
        }
        uint64_t now = steadyNanoseconds();
        if (now - start >= boundNanoseconds || now - last > kSpinGapNanoseconds) return ready();
        if (now - lastYield >= kSpinYieldNanoseconds) {
            spinYield();
            lastYield = steadyNanoseconds();
            if (lastYield - now > kSpinGapNanoseconds) return ready();
            now = lastYield;
        }
        last = now;
        if (heartbeat) heartbeat->store(now, std::memory_order_relaxed);
    }
}

// A thread waiting for a hand-off spins for about as long as its recent waits lasted, up to a
// bound, and not at all while its waits last longer (the wait of an adaptive mutex).
class AdaptiveSpin {
  public:
    // How long the calling thread should spin before it sleeps.
    static uint64_t budget();
    // The wait that just ended lasted `nanoseconds` in all.
    static void record(uint64_t nanoseconds);
};

// ---- Timer schedule ----

using TimerKey = std::pair<dispatch_time_t, uint64_t>;
TimerKey timerAdd(dispatch_time_t deadline, std::function<void()> fire);
// False when the entry already fired or was removed.
bool timerRemove(const TimerKey& key);
// Takes the earliest entry due at or before `limit`; false when none.
bool timerTakeDue(dispatch_time_t limit, TimerKey* key, std::function<void()>* fire);
std::size_t timerCount();
void timerWakeThread();

// ---- Clock internals ----

void clockSetManual(bool manual, uint64_t now, double absoluteStart);
void clockSetManualNow(uint64_t now);

// ---- Device root ----

// NERITH_ROOT, or "$HOME/.nerith"; an absolute platform path mapped below it.
std::string devicePath(std::string_view platformPath);
// Creates the directory and its parents; false on failure.
bool makeDirectories(const std::string& path, unsigned mode);

// ---- Simple configuration files: "key = value" lines, "#" comments ----

// The value of `key` in the file at `platformPath` below the device root ("" when absent).
// Files are read again when they change.
std::string configValue(std::string_view platformPath, std::string_view key);
// All values of the file at once (one look at the file for several keys).
using ConfigValues = std::map<std::string, std::string, std::less<>>;
std::shared_ptr<const ConfigValues> configValues(std::string_view platformPath);
bool configBool(std::string_view platformPath, std::string_view key, bool fallback);
void configForget();

}  // namespace nsys
