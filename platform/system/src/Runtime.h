// Internals shared by the parts of the system library: the worker pool, activity accounting for
// the manual clock, blocking waits, the timer schedule and the device root.
#pragma once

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

  private:
    std::condition_variable cv_;
    int blockedPoolWaiters_ = 0;
    uint64_t wakeGeneration_ = 0;
    friend void clockMoved();
};

// Wakes every timed waiter (the manual clock moved).
void clockMoved();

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
