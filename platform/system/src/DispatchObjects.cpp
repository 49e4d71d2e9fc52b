// Groups, semaphores and sources (timers and signals).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "Runtime.h"
#include "system/Dispatch.h"

using nsys::fatal;

// ---- Groups ----

struct dispatch_group_s {
    nsys::Waitable waitable;
    std::atomic<long> count{0};  // changed with the mutex held; read without it while spinning
    // Blocks held back until the count reaches zero. The leave that gets there swaps the list out
    // under the mutex, so each is dispatched once and the group can be used again.
    std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> notifications;
};

dispatch_group_t dispatch_group_create() {
    return std::make_shared<dispatch_group_s>();
}

void dispatch_group_enter(const dispatch_group_t& group) {
    std::lock_guard<std::mutex> lock(group->waitable.mutex);
    ++group->count;
}

// Drops the count; the call that brings it to zero wakes the waiters and dispatches the
// notifications, both after the mutex is released.
void dispatch_group_leave(const dispatch_group_t& group) {
    std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> ready;
    dispatch_group_t keep;
    {
        std::lock_guard<std::mutex> lock(group->waitable.mutex);
        if (group->count <= 0) fatal("Unbalanced call to dispatch_group_leave()");
        // fetch_sub returns the value before the subtraction, so 1 means that the count is now
        // zero.
        if (group->count.fetch_sub(1, std::memory_order_release) != 1) return;
        ready.swap(group->notifications);
        group->waitable.wakeLocked();
        nsys::noteWaiterAnswered();
        // A waiter returns only after taking the mutex, and may then let go of the group that
        // `group` refers to: the wake-up below holds its own reference.
        keep = group;
    }
    // After the unlock, so that a woken waiter finds the mutex free.
    keep->waitable.notify();
    for (auto& [queue, block] : ready) dispatch_async(queue, std::move(block));
}

void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue,
                          dispatch_block_t block) {
    // Enters before submitting: the block may run at once on another thread, and its leave must
    // find the count already raised.
    dispatch_group_enter(group);
    dispatch_async(queue, [group, block = std::move(block)] {
        if (block) block();
        dispatch_group_leave(group);
    });
}

void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue,
                           dispatch_block_t block) {
    {
        // The test and the append share the mutex with dispatch_group_leave, so a notification
        // cannot slip in behind the last leave's swap and be left waiting.
        std::lock_guard<std::mutex> lock(group->waitable.mutex);
        if (group->count > 0) {
            group->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    dispatch_async(queue, std::move(block));
}

namespace {

// How long a wait until `deadline` may spin before it sleeps: the thread's adaptive budget, never
// past a real-time deadline, and not at all for a poll or under the manual clock, whose deadlines
// real time does not bring.
uint64_t spinBudget(dispatch_time_t deadline) {
    if (deadline == DISPATCH_TIME_NOW) return 0;
    uint64_t budget = nsys::AdaptiveSpin::budget();
    if (budget == 0 || deadline == DISPATCH_TIME_FOREVER) return budget;
    if (SystemClock::isManual()) return 0;
    const uint64_t now = SystemClock::now();
    // With a budget of 20000 ns and a deadline 5000 ns away the spin lasts at most 5000 ns; a
    // deadline already past gives 0.
    return deadline > now ? std::min<uint64_t>(budget, deadline - now) : 0;
}

// Times a wait for the thread's spin budget.
class WaitTimer {
  public:
    WaitTimer() : start_(nsys::steadyNanoseconds()) {}
    // Recording in the destructor covers success and timeout alike, and the measured time includes
    // any sleep after the spin.
    ~WaitTimer() { nsys::AdaptiveSpin::record(nsys::steadyNanoseconds() - start_); }
    WaitTimer(const WaitTimer&) = delete;
    WaitTimer& operator=(const WaitTimer&) = delete;

  private:
    uint64_t start_;
};

}  // namespace

// Returns 0 once the count is zero and 1 on timeout. The timer starts after the quick check, so a
// call that finds the group already empty does not affect the spin budget.
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout) {
    if (group->count.load(std::memory_order_acquire) == 0) {
        // Taking the lock orders this return after the last leave's bookkeeping.
        std::lock_guard<std::mutex> lock(group->waitable.mutex);
        if (group->count.load(std::memory_order_relaxed) == 0) return 0;
    }
    WaitTimer timer;
    // The spin is just a first try without the mutex; its outcome is ignored, and the locked wait
    // below decides.
    nsys::spinUntil(spinBudget(timeout),
                    [&] { return group->count.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> lock(group->waitable.mutex);
    return group->waitable.wait(lock, timeout,
                                [&] { return group->count.load(std::memory_order_relaxed) == 0; })
               ? 0
               : 1;
}

// ---- Semaphores ----

struct dispatch_semaphore_s {
    nsys::Waitable waitable;
    std::atomic<long> value{0};  // changed with the mutex held; read without it while spinning
    // Changed with the mutex held. A signal that finds it zero skips the wake-up, so a waiter has
    // to be counted before it lets go of the mutex.
    long waiters = 0;            // waiting or spinning
};

dispatch_semaphore_t dispatch_semaphore_create(long value) {
    if (value < 0) return nullptr;
    auto s = std::make_shared<dispatch_semaphore_s>();
    s->value = value;
    return s;
}

// Returns 1 when someone was waiting, otherwise 0. The value goes up either way and is not
// reserved for a particular waiter: whoever takes the mutex first can have it.
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore) {
    dispatch_semaphore_t keep;
    {
        std::lock_guard<std::mutex> lock(semaphore->waitable.mutex);
        semaphore->value.fetch_add(1, std::memory_order_release);
        if (semaphore->waiters == 0) return 0;
        semaphore->waitable.wakeLocked();
        nsys::noteWaiterAnswered();
        // A waiter returns only after taking the mutex, and may then let go of the semaphore
        // that `semaphore` refers to: the wake-up below holds its own reference.
        keep = semaphore;
    }
    // After the unlock, so that the woken waiter finds the mutex free.
    keep->waitable.notify();
    return 1;
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout) {
    std::unique_lock<std::mutex> lock(semaphore->waitable.mutex);
    // Tests and decrements in one step; the caller must hold the mutex, or two waiters could take
    // the same unit.
    auto take = [&] {
        if (semaphore->value.load(std::memory_order_relaxed) <= 0) return false;
        semaphore->value.fetch_sub(1, std::memory_order_relaxed);
        return true;
    };
    if (take()) return 0;
    ++semaphore->waiters;
    WaitTimer timer;
    if (uint64_t budget = spinBudget(timeout)) {
        // The signaller needs this mutex to raise the value, so spinning with it held would shut
        // out the very event awaited.
        lock.unlock();
        nsys::spinUntil(budget,
                        [&] { return semaphore->value.load(std::memory_order_acquire) > 0; });
        lock.lock();
    }
    // The spin took nothing, and another thread may have been quicker, so the value is tested
    // again under the mutex. The predicate does not change it; take() below does, once the wait
    // has succeeded.
    bool taken = semaphore->waitable.wait(
        lock, timeout, [&] { return semaphore->value.load(std::memory_order_relaxed) > 0; });
    --semaphore->waiters;
    return taken && take() ? 0 : 1;
}

// ---- Sources ----

struct dispatch_source_s : std::enable_shared_from_this<dispatch_source_s> {
    dispatch_source_type_t type = DISPATCH_SOURCE_TYPE_TIMER;
    uintptr_t handle = 0;
    dispatch_queue_t queue;

    std::mutex mutex;
    dispatch_block_t handler;
    dispatch_block_t cancelHandler;
    int suspendCount = 1;  // created suspended
    // Set when suspendCount first falls to zero. Until then a timer's start time is stored but not
    // armed.
    bool activated = false;
    bool cancelled = false;
    // Keeps at most one handler run waiting in the queue; events that arrive meanwhile add to
    // pending.
    bool handlerQueued = false;
    unsigned long pending = 0;
    // The event count handed to the latest handler run, read through dispatch_source_get_data.
    // Three events before a run give one run with 3 here.
    unsigned long lastData = 0;

    // Timer.
    dispatch_time_t start = DISPATCH_TIME_FOREVER;
    // 0 or DISPATCH_TIME_FOREVER makes the timer fire once.
    uint64_t interval = 0;
    uint64_t leeway = 0;
    // Raised by each new schedule and by cancel. A timer callback carries the number it was armed
    // under, and timerFired drops it when the two differ.
    uint64_t generation = 0;
    std::optional<nsys::TimerKey> armed;

    // With the mutex held: queue the handler when events wait and the source runs.
    void deliverLocked() {
        if (cancelled || suspendCount > 0 || pending == 0 || handlerQueued) return;
        handlerQueued = true;
        // The queued block owns a reference, so the source outlives its last outside handle until
        // the block has run.
        auto self = shared_from_this();
        dispatch_async(queue, [self] { self->runHandler(); });
    }

    // Runs on the source's queue. The state is checked again because a cancel or suspend may have
    // come after the block was queued; in the suspended case pending stays as it is and the resume
    // queues a new run.
    void runHandler() {
        dispatch_block_t h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            handlerQueued = false;
            if (cancelled || suspendCount > 0 || pending == 0) return;
            lastData = pending;
            pending = 0;
            // Works on a copy, so that cancelling or replacing the handler during the call does
            // not destroy the block being run.
            h = handler;
        }
        // Called without the mutex, which is not recursive: the handler may itself read the data,
        // set the timer or cancel the source.
        if (h) h();
    }

    // Counts events even while the source is suspended; deliverLocked holds them back until the
    // resume.
    void fire(unsigned long count) {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled) return;
        pending += count;
        deliverLocked();
    }

    // With the mutex held: (re)arms the timer for `deadline`.
    void armLocked(dispatch_time_t deadline) {
        if (armed) nsys::timerRemove(*armed);
        armed.reset();
        if (cancelled || deadline == DISPATCH_TIME_FOREVER) return;
        auto self = shared_from_this();
        uint64_t gen = generation;
        armed =
            nsys::timerAdd(deadline, [self, gen, deadline] { self->timerFired(gen, deadline); });
    }

    void timerFired(uint64_t gen, dispatch_time_t deadline) {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled || gen != generation) return;
        // This timer has already gone off, so its key is dropped before armLocked could try to
        // remove it.
        armed.reset();
        unsigned long count = 1;
        if (interval != 0 && interval != DISPATCH_TIME_FOREVER) {
            uint64_t now = SystemClock::now();
            dispatch_time_t next = deadline + interval;
            if (next <= now) {
                // Periods that went by are folded into one delivery, and the next deadline stays
                // on the original grid. With deadline 100, interval 10 and now 135, missed is 3,
                // count becomes 4 and next is 140.
                uint64_t missed = (now - deadline) / interval;
                count += static_cast<unsigned long>(missed);
                next = deadline + (missed + 1) * interval;
            }
            armLocked(next);
        }
        pending += count;
        deliverLocked();
    }
};

namespace {

// ---- Signal delivery: a handler writes the signal number to a pipe; a thread reads it ----

struct SignalState {
    // Guards the maps and the pipe. It is not held while a source's own mutex is taken:
    // signalThreadMain copies its targets first, and cancel releases the source before detaching.
    std::mutex mutex;
    // The dispositions found when the first source for a signal was attached, put back when the
    // last one goes.
    std::map<int, struct sigaction> previous;
    std::map<int, std::vector<dispatch_source_t>> active;  // kept alive while not cancelled
    int pipe[2] = {-1, -1};
};
nsys::NoDestroy<SignalState> gSignals;
// Separate from the state above because a signal handler must not take a mutex; an atomic can be
// read there.
std::atomic<int> gSignalWriteFd{-1};

// Restricted to what is allowed in a signal handler: an atomic load and write(). errno is restored
// because the interrupted code may be about to read it.
void onSignal(int signo) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signo);
    int fd = gSignalWriteFd.load();
    if (fd >= 0) {
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void signalThreadMain(int fd) {
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file or any error other than an interruption ends the thread.
        if (n <= 0) return;
        std::vector<dispatch_source_t> targets;
        {
            std::lock_guard<std::mutex> lock(gSignals.get().mutex);
            auto it = gSignals.get().active.find(byte);
            // The copied references keep the sources alive after the unlock; one cancelled in the
            // meantime ignores the fire.
            if (it != gSignals.get().active.end()) targets = it->second;
        }
        for (auto& s : targets) s->fire(1);
    }
}

// Called with the state's mutex held. The pipe and its reader thread are made once and then serve
// all signals.
bool ensureSignalPipe() {
    SignalState& st = gSignals.get();
    if (st.pipe[0] >= 0) return true;
    if (pipe2(st.pipe, O_CLOEXEC) != 0) return false;
    // With a full pipe the write fails at once instead of blocking inside the signal handler. The
    // read end stays blocking, so the thread sleeps between signals.
    fcntl(st.pipe[1], F_SETFL, O_NONBLOCK);
    // Published before signalAttach installs the handler, so the first signal already finds the
    // descriptor.
    gSignalWriteFd.store(st.pipe[1]);
    std::thread(signalThreadMain, st.pipe[0]).detach();
    return true;
}

void signalAttach(const dispatch_source_t& source) {
    SignalState& st = gSignals.get();
    std::lock_guard<std::mutex> lock(st.mutex);
    int signo = static_cast<int>(source->handle);
    auto& list = st.active[signo];
    // The handler is installed for the first source of a signal; later ones just join the list, so
    // the saved disposition is not overwritten by our own.
    if (list.empty() && !st.previous.count(signo)) {
        if (!ensureSignalPipe()) return;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        struct sigaction old {};
        sigaction(signo, &sa, &old);
        st.previous[signo] = old;
    }
    list.push_back(source);
}

void signalDetach(dispatch_source_s* source) {
    SignalState& st = gSignals.get();
    // Declared before the lock and therefore destroyed after it: releasing a last reference may
    // run destructors of captured objects, which should not happen under the mutex.
    std::vector<dispatch_source_t> dropped;
    std::lock_guard<std::mutex> lock(st.mutex);
    int signo = static_cast<int>(source->handle);
    auto it = st.active.find(signo);
    if (it == st.active.end()) return;
    auto& list = it->second;
    for (auto i = list.begin(); i != list.end();) {
        if (i->get() == source) {
            dropped.push_back(std::move(*i));
            i = list.erase(i);
        } else {
            ++i;
        }
    }
    if (list.empty()) {
        auto prev = st.previous.find(signo);
        if (prev != st.previous.end()) {
            sigaction(signo, &prev->second, nullptr);
            st.previous.erase(prev);
        }
        st.active.erase(it);
    }
}

}  // namespace

// Gives null for other source types and for signals that are out of range or, like SIGKILL and
// SIGSTOP, cannot be caught. A signal source is attached here already, so signals that arrive
// before the first resume are counted and delivered then.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         unsigned long, dispatch_queue_t queue) {
    if (type != DISPATCH_SOURCE_TYPE_TIMER && type != DISPATCH_SOURCE_TYPE_SIGNAL) return nullptr;
    if (type == DISPATCH_SOURCE_TYPE_SIGNAL &&
        (handle == 0 || handle >= NSIG || handle == SIGKILL || handle == SIGSTOP))
        return nullptr;
    auto s = std::make_shared<dispatch_source_s>();
    s->type = type;
    s->handle = handle;
    s->queue = queue ? std::move(queue) : dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0);
    if (type == DISPATCH_SOURCE_TYPE_SIGNAL) signalAttach(s);
    return s;
}

void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler) {
    std::lock_guard<std::mutex> lock(source->mutex);
    source->handler = std::move(handler);
}

void dispatch_source_set_cancel_handler(const dispatch_source_t& source, dispatch_block_t handler) {
    std::lock_guard<std::mutex> lock(source->mutex);
    source->cancelHandler = std::move(handler);
}

void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start,
                               uint64_t interval, uint64_t leeway) {
    if (source->type != DISPATCH_SOURCE_TYPE_TIMER) return;
    std::lock_guard<std::mutex> lock(source->mutex);
    if (source->cancelled) return;
    // DISPATCH_TIME_NOW is replaced by the clock's reading because timerFired computes later
    // deadlines from this value.
    source->start = start == DISPATCH_TIME_NOW ? SystemClock::now() : start;
    source->interval = interval;
    source->leeway = leeway;
    ++source->generation;
    // Events counted under the old schedule are dropped; a handler run already queued then finds
    // nothing pending and returns.
    source->pending = 0;
    if (source->activated) source->armLocked(source->start);
}

// Takes effect once; later calls return early. The cancel handler is queued on the source's queue,
// so on a serial queue it follows a handler run that is already under way.
void dispatch_source_cancel(const dispatch_source_t& source) {
    dispatch_block_t cancelHandler;
    {
        std::lock_guard<std::mutex> lock(source->mutex);
        if (source->cancelled) return;
        source->cancelled = true;
        ++source->generation;
        if (source->armed) nsys::timerRemove(*source->armed);
        source->armed.reset();
        cancelHandler = std::move(source->cancelHandler);
        // Lets go of whatever the handler captured, which also breaks the cycle of a handler that
        // holds its own source.
        source->handler = nullptr;
    }
    if (source->type == DISPATCH_SOURCE_TYPE_SIGNAL) signalDetach(source.get());
    if (cancelHandler) dispatch_async(source->queue, std::move(cancelHandler));
}

long dispatch_source_testcancel(const dispatch_source_t& source) {
    std::lock_guard<std::mutex> lock(source->mutex);
    return source->cancelled ? 1 : 0;
}

unsigned long dispatch_source_get_data(const dispatch_source_t& source) {
    std::lock_guard<std::mutex> lock(source->mutex);
    return source->lastData;
}

uintptr_t dispatch_source_get_handle(const dispatch_source_t& source) {
    // Needs no lock: the handle is set at creation and not changed afterwards.
    return source->handle;
}

void dispatch_suspend(const dispatch_source_t& source) {
    std::lock_guard<std::mutex> lock(source->mutex);
    // Does not interrupt a handler that is running. A timer goes on firing and its count builds up
    // for the resume.
    ++source->suspendCount;
}

namespace {
// Shared by resume and activate. A new source has suspendCount 1, so one call starts it; after an
// extra suspend the count is 2 and it takes two resumes.
void resumeSource(const dispatch_source_t& source, bool activate) {
    std::lock_guard<std::mutex> lock(source->mutex);
    if (activate) {
        // Activating a source that has already started does nothing, whereas a surplus resume is
        // fatal.
        if (source->activated) return;
    } else if (source->suspendCount == 0) {
        fatal("Over-resume of a dispatch source");
    }
    --source->suspendCount;
    if (!source->activated && source->suspendCount == 0) {
        source->activated = true;
        if (source->type == DISPATCH_SOURCE_TYPE_TIMER) source->armLocked(source->start);
    }
    // Hands over what was counted while the source was suspended; with nothing pending, or with
    // suspensions left, it does nothing.
    source->deliverLocked();
}
}  // namespace

void dispatch_resume(const dispatch_source_t& source) {
    resumeSource(source, false);
}

void dispatch_activate(const dispatch_source_t& source) {
    resumeSource(source, true);
}
