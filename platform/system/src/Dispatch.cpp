// Queues: serial queues drain on the worker pool (or on their target queue), global queues run
// each block on the pool, the main queue runs on the main thread.

#include "system/Dispatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <tuple>

#include "Runtime.h"
#include "system/RunLoop.h"

struct dispatch_queue_attr_s {
    bool concurrent = false;
    bool inactive = false;
    bool overcommit = false;
    dispatch_autorelease_frequency_t frequency = DISPATCH_AUTORELEASE_FREQUENCY_INHERIT;
    dispatch_qos_class_t qos = QOS_CLASS_UNSPECIFIED;
    int relativePriority = 0;

    auto tie() const {
        return std::tie(concurrent, inactive, overcommit, frequency, qos, relativePriority);
    }
    bool operator<(const dispatch_queue_attr_s& o) const { return tie() < o.tie(); }
};

// The lock of a queue's block list. It is held only for a push or a swap, so a short spin before
// sleeping saves the producer and the drain the trip through the kernel.
class QueueMutex {
  public:
    void lock() {
        for (int spin = 0; spin < 100; ++spin) {
            if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        mutex_.lock();
    }
    void unlock() {
        mutex_.unlock();
    }

  private:
    std::mutex mutex_;
};

struct dispatch_queue_s : std::enable_shared_from_this<dispatch_queue_s> {
    enum Kind { Serial, Concurrent, Main, Global };
    Kind kind = Serial;
    std::string label;
    dispatch_qos_class_t qos = QOS_CLASS_UNSPECIFIED;
    dispatch_queue_t target;  // null: the global queue of its quality of service

    QueueMutex mutex;
    std::deque<dispatch_block_t> items;
    std::deque<dispatch_block_t> running;  // the batch being drained (serial queues)
    bool draining = false;
    int suspendCount = 0;
    std::atomic<bool> suspended{false};  // suspendCount > 0, readable without the mutex
    // !items.empty(), readable without the mutex; on a cache line of its own, so that a drain
    // waiting for the next block does not slow down the producer's lock.
    alignas(64) std::atomic<bool> hasItems{false};
    char padding[63] = {};
    bool inactive = false;
};

namespace {

using nsys::fatal;

// The queues the calling thread runs blocks of, innermost first.
// A synchronous block also counts the caller's queues (`also`).
struct Frame {
    const dispatch_queue_s* queue;
    const Frame* parent;
    const Frame* also;
};

bool frameHolds(const Frame* f, const dispatch_queue_s* q) {
    for (; f; f = f->parent) {
        if (f->queue == q) return true;
        if (f->also && frameHolds(f->also, q)) return true;
    }
    return false;
}
thread_local const Frame* tFrame = nullptr;

class FrameScope {
  public:
    FrameScope(const dispatch_queue_s* queue, const Frame* parent, const Frame* also = nullptr)
        : frame_{queue, parent, also}, saved_(tFrame) {
        tFrame = &frame_;
    }
    ~FrameScope() { tFrame = saved_; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

  private:
    Frame frame_;
    const Frame* saved_;
};

void submit(const dispatch_queue_t& queue, dispatch_block_t block);

dispatch_queue_t makeRoot(dispatch_queue_s::Kind kind, std::string label,
                          dispatch_qos_class_t qos) {
    auto q = std::make_shared<dispatch_queue_s>();
    q->kind = kind;
    q->label = std::move(label);
    q->qos = qos;
    return q;
}

// Handed out by reference: a copy of a process-wide handle costs every thread a write to the one
// shared reference count.
const dispatch_queue_t& globalFor(dispatch_qos_class_t qos) {
    static nsys::NoDestroy<dispatch_queue_t> interactive(
        makeRoot(dispatch_queue_s::Global, "com.korvane.root.user-interactive-qos",
                 QOS_CLASS_USER_INTERACTIVE));
    static nsys::NoDestroy<dispatch_queue_t> initiated(makeRoot(
        dispatch_queue_s::Global, "com.korvane.root.user-initiated-qos", QOS_CLASS_USER_INITIATED));
    static nsys::NoDestroy<dispatch_queue_t> standard(
        makeRoot(dispatch_queue_s::Global, "com.korvane.root.default-qos", QOS_CLASS_DEFAULT));
    static nsys::NoDestroy<dispatch_queue_t> utility(
        makeRoot(dispatch_queue_s::Global, "com.korvane.root.utility-qos", QOS_CLASS_UTILITY));
    static nsys::NoDestroy<dispatch_queue_t> background(makeRoot(
        dispatch_queue_s::Global, "com.korvane.root.background-qos", QOS_CLASS_BACKGROUND));
    switch (qos) {
        case QOS_CLASS_USER_INTERACTIVE:
            return interactive.get();
        case QOS_CLASS_USER_INITIATED:
            return initiated.get();
        case QOS_CLASS_UTILITY:
            return utility.get();
        case QOS_CLASS_BACKGROUND:
            return background.get();
        default:
            return standard.get();
    }
}

const dispatch_queue_t& mainQueue() {
    static nsys::NoDestroy<dispatch_queue_t> q(
        makeRoot(dispatch_queue_s::Main, "com.korvane.main-thread", QOS_CLASS_USER_INTERACTIVE));
    return q.get();
}

// A queue's target does not change once the queue has run anything (see
// dispatch_set_target_queue), so the reference stays valid while the queue is in use.
const dispatch_queue_t& targetOf(const dispatch_queue_s& q) {
    if (q.target) return q.target;
    return globalFor(q.qos);
}

// Hands the queue's drain to its target.
void scheduleDrain(const dispatch_queue_t& queue);

// `onPool`: the drain runs as a job of the worker pool itself, and gives its worker back when it
// returns.
void drain(const dispatch_queue_t& queue, bool onPool) {
    FrameScope scope(queue.get(), tFrame);
    std::deque<dispatch_block_t>& batch = queue->running;
    int ran = 0;
    while (ran < 4096) {
        // A producer that is still handing blocks over usually adds the next one within a few
        // hundred nanoseconds: look a little while before giving the worker back. After the
        // first microsecond or so the worker stands in for the pool's spinning one, and stops
        // looking when a pool job comes for it.
        std::optional<nsys::PoolSpin> standIn;
        for (int spin = 0; spin < 256 && !queue->hasItems.load(std::memory_order_acquire) &&
                           !(standIn && standIn->jobReady());
             ++spin) {
            if (spin == 32 && onPool) standIn.emplace();
            nsys::cpuRelax();
        }
        bool done = false;
        {
            std::lock_guard<QueueMutex> lock(queue->mutex);
            if (queue->items.empty() || queue->suspendCount > 0 || queue->inactive) {
                queue->draining = false;
                done = true;
            } else {
                queue->hasItems.store(false, std::memory_order_relaxed);
                // Take every ready block at once; the producers go on filling the other list.
                batch.swap(queue->items);
            }
        }
        if (standIn) standIn->end(done);
        if (done) return;
        while (!batch.empty()) {
            dispatch_block_t block = std::move(batch.front());
            batch.pop_front();
            ++ran;
            if (block) block();
            if (queue->suspended.load(std::memory_order_acquire) && !batch.empty()) {
                // Suspended meanwhile: the rest waits, in order, for the resume.
                std::lock_guard<QueueMutex> lock(queue->mutex);
                while (!batch.empty()) {
                    queue->items.push_front(std::move(batch.back()));
                    batch.pop_back();
                }
                queue->hasItems.store(true, std::memory_order_release);
            }
        }
    }
    // Let other queues of the same target run; the drain goes on later.
    scheduleDrain(queue);
}

void scheduleDrain(const dispatch_queue_t& queue) {
    dispatch_queue_t self = queue;
    const dispatch_queue_t& target = targetOf(*queue);
    const bool onPool = target->kind == dispatch_queue_s::Global;
    submit(target, [self, onPool] { drain(self, onPool); });
}

void submit(const dispatch_queue_t& queue, dispatch_block_t block) {
    switch (queue->kind) {
        case dispatch_queue_s::Global: {
            const dispatch_queue_s* raw = queue.get();
            nsys::poolSubmit([raw, block = std::move(block)] {
                FrameScope scope(raw, nullptr);
                block();
            });
            return;
        }
        case dispatch_queue_s::Concurrent: {
            dispatch_queue_t self = queue;
            submit(targetOf(*queue), [self, block = std::move(block)] {
                FrameScope scope(self.get(), tFrame);
                block();
            });
            return;
        }
        case dispatch_queue_s::Main: {
            {
                std::lock_guard<QueueMutex> lock(queue->mutex);
                queue->items.push_back(std::move(block));
            }
            nsys::noteMainWork();
            return;
        }
        case dispatch_queue_s::Serial: {
            bool schedule = false;
            {
                std::lock_guard<QueueMutex> lock(queue->mutex);
                queue->items.push_back(std::move(block));
                if (!queue->draining && queue->suspendCount == 0 && !queue->inactive) {
                    queue->draining = true;
                    schedule = true;
                }
            }
            // Told after the unlock, so that a drain waiting for it finds the lock free. A late
            // store only costs the drain one look at an empty list.
            if (!queue->hasItems.load(std::memory_order_relaxed))
                queue->hasItems.store(true, std::memory_order_release);
            if (schedule) scheduleDrain(queue);
            return;
        }
    }
}

void resumeQueue(const dispatch_queue_t& queue, bool activate) {
    bool schedule = false;
    {
        std::lock_guard<QueueMutex> lock(queue->mutex);
        if (activate) {
            queue->inactive = false;
        } else {
            if (queue->suspendCount == 0) fatal("Over-resume of a dispatch queue");
            --queue->suspendCount;
            queue->suspended.store(queue->suspendCount > 0, std::memory_order_release);
        }
        if (queue->kind == dispatch_queue_s::Serial && !queue->draining &&
            queue->suspendCount == 0 && !queue->inactive && !queue->items.empty()) {
            queue->draining = true;
            schedule = true;
        }
    }
    if (schedule) scheduleDrain(queue);
}

// A synchronous block for an idle serial queue that drains straight on the pool: the caller
// takes the queue's drain for the block and runs it itself, which saves waking a worker and
// being woken by it. False when the queue is busy, held back or drains on another queue.
bool runInPlace(const dispatch_queue_t& queue, const dispatch_block_t& block,
                bool drainRest = false) {
    {
        std::lock_guard<QueueMutex> lock(queue->mutex);
        if (queue->target || queue->draining || !queue->items.empty() || queue->suspendCount > 0 ||
            queue->inactive)
            return false;
        queue->draining = true;
    }
    nsys::PoolWorkScope work;  // until the rest is handed on
    {
        FrameScope root(targetOf(*queue).get(), tFrame);
        FrameScope scope(queue.get(), tFrame);
        block();
    }
    bool schedule = false;
    {
        std::lock_guard<QueueMutex> lock(queue->mutex);
        // Blocks that came meanwhile drain as usual (here, when the caller has nothing else to do).
        if (!queue->items.empty() && queue->suspendCount == 0 && !queue->inactive)
            schedule = true;
        else
            queue->draining = false;
    }
    if (schedule && drainRest) {
        FrameScope root(targetOf(*queue).get(), tFrame);
        drain(queue, false);
    } else if (schedule) {
        scheduleDrain(queue);
    }
    return true;
}

// The thread that started the process is the one whose thread id is the process id.
bool isMainThread() {
    thread_local const bool main = syscall(SYS_gettid) == getpid();
    return main;
}

}  // namespace

// ---- Attributes ----

namespace {
dispatch_queue_attr_t intern(const dispatch_queue_attr_s& a) {
    static nsys::NoDestroy<std::mutex> mutex;
    static nsys::NoDestroy<std::set<dispatch_queue_attr_s>> values;
    std::lock_guard<std::mutex> lock(mutex.get());
    return &*values.get().insert(a).first;
}
dispatch_queue_attr_s base(dispatch_queue_attr_t attr) {
    return attr ? *attr : dispatch_queue_attr_s{};
}
}  // namespace

dispatch_queue_attr_t dispatch_queue_attr_concurrent() {
    dispatch_queue_attr_s a;
    a.concurrent = true;
    return intern(a);
}

dispatch_queue_attr_t dispatch_queue_attr_make_initially_inactive(dispatch_queue_attr_t attr) {
    auto a = base(attr);
    a.inactive = true;
    return intern(a);
}

dispatch_queue_attr_t dispatch_queue_attr_make_with_overcommit(dispatch_queue_attr_t attr,
                                                               bool overcommit) {
    auto a = base(attr);
    a.overcommit = overcommit;
    return intern(a);
}

dispatch_queue_attr_t dispatch_queue_attr_make_with_autorelease_frequency(
    dispatch_queue_attr_t attr, dispatch_autorelease_frequency_t frequency) {
    auto a = base(attr);
    a.frequency = frequency;
    return intern(a);
}

dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr,
                                                              dispatch_qos_class_t qos,
                                                              int relativePriority) {
    auto a = base(attr);
    a.qos = qos;
    a.relativePriority = relativePriority;
    return intern(a);
}

// ---- Queues ----

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
    return dispatch_queue_create_with_target(label, attr, nullptr);
}

dispatch_queue_t dispatch_queue_create_with_target(const char* label, dispatch_queue_attr_t attr,
                                                   dispatch_queue_t target) {
    auto a = base(attr);
    auto q = std::make_shared<dispatch_queue_s>();
    q->kind = a.concurrent ? dispatch_queue_s::Concurrent : dispatch_queue_s::Serial;
    q->label = label ? label : "";
    q->qos = a.qos;
    q->inactive = a.inactive;
    q->target = std::move(target);
    return q;
}

void dispatch_set_target_queue(const dispatch_queue_t& queue, dispatch_queue_t target) {
    if (!queue || queue->kind == dispatch_queue_s::Main || queue->kind == dispatch_queue_s::Global)
        return;
    for (auto t = target; t; t = t->target) {
        if (t == queue) fatal("dispatch_set_target_queue would make a cycle");
    }
    std::lock_guard<QueueMutex> lock(queue->mutex);
    queue->target = std::move(target);
}

dispatch_queue_t dispatch_get_main_queue() {
    return mainQueue();
}

dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long) {
    switch (identifier) {
        case DISPATCH_QUEUE_PRIORITY_HIGH:
            return globalFor(QOS_CLASS_USER_INITIATED);
        case DISPATCH_QUEUE_PRIORITY_LOW:
            return globalFor(QOS_CLASS_UTILITY);
        case DISPATCH_QUEUE_PRIORITY_BACKGROUND:
            return globalFor(QOS_CLASS_BACKGROUND);
        default:
            return globalFor(static_cast<dispatch_qos_class_t>(identifier));
    }
}

const char* dispatch_queue_get_label(const dispatch_queue_t& queue) {
    if (!queue) {
        for (const Frame* f = tFrame; f; f = f->parent) return f->queue->label.c_str();
        return "";
    }
    return queue->label.c_str();
}

std::string dispatch_queue_get_label_string(const dispatch_queue_t& queue) {
    return dispatch_queue_get_label(queue);
}

dispatch_qos_class_t dispatch_queue_get_qos_class(const dispatch_queue_t& queue,
                                                  int* relativePriority) {
    if (relativePriority) *relativePriority = 0;
    return queue ? queue->qos : QOS_CLASS_UNSPECIFIED;
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
    if (!queue) fatal("dispatch_async to a null queue");
    if (!block) return;
    submit(queue, std::move(block));
}

void dispatch_sync(const dispatch_queue_t& queue, const dispatch_block_t& block) {
    if (!queue) fatal("dispatch_sync to a null queue");
    if (!block) return;
    if (queue->kind == dispatch_queue_s::Global || queue->kind == dispatch_queue_s::Concurrent) {
        FrameScope scope(queue.get(), tFrame);
        block();
        return;
    }
    if (dispatch_queue_is_current(queue)) {
        fatal("dispatch_sync called on queue already owned by current thread: " + queue->label);
    }
    if (queue->kind == dispatch_queue_s::Main && isMainThread()) {
        // The main thread owns the main queue: run in place.
        FrameScope scope(queue.get(), tFrame);
        block();
        return;
    }
    if (queue->kind == dispatch_queue_s::Serial && runInPlace(queue, block)) return;
    struct State {
        nsys::Waitable waitable;
        bool done = false;
    } state;
    const Frame* caller = tFrame;
    submit(queue, [&state, &block, caller, q = queue.get()] {
        {
            FrameScope scope(q, tFrame, caller);
            block();
        }
        std::lock_guard<std::mutex> lock(state.waitable.mutex);
        state.done = true;
        state.waitable.wake();
    });
    std::unique_lock<std::mutex> lock(state.waitable.mutex);
    state.waitable.wait(lock, DISPATCH_TIME_FOREVER, [&] { return state.done; });
}

bool dispatch_run_if_idle(const dispatch_queue_t& queue, const dispatch_block_t& block) {
    if (!queue || !block || queue->kind == dispatch_queue_s::Main) return false;
    if (queue->kind != dispatch_queue_s::Serial) {
        // A concurrent queue is never busy: its blocks run side by side.
        nsys::PoolWorkScope work;
        FrameScope scope(queue.get(), tFrame);
        block();
        return true;
    }
    if (dispatch_queue_is_current(queue)) return false;
    return runInPlace(queue, block, true);
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block) {
    if (!queue) fatal("dispatch_after to a null queue");
    if (!block || when == DISPATCH_TIME_FOREVER) return;
    if (when == DISPATCH_TIME_NOW || when <= SystemClock::now()) {
        submit(queue, std::move(block));
        return;
    }
    nsys::timerAdd(
        when, [queue, block = std::move(block)]() mutable { submit(queue, std::move(block)); });
}

void dispatch_suspend(const dispatch_queue_t& queue) {
    if (!queue || queue->kind != dispatch_queue_s::Serial) return;
    std::lock_guard<QueueMutex> lock(queue->mutex);
    ++queue->suspendCount;
    queue->suspended.store(true, std::memory_order_release);
}

void dispatch_resume(const dispatch_queue_t& queue) {
    if (!queue || queue->kind != dispatch_queue_s::Serial) return;
    resumeQueue(queue, false);
}

void dispatch_activate(const dispatch_queue_t& queue) {
    if (!queue || queue->kind != dispatch_queue_s::Serial) return;
    resumeQueue(queue, true);
}

bool dispatch_queue_is_current(const dispatch_queue_t& queue) {
    return queue && frameHolds(tFrame, queue.get());
}

void dispatch_assert_queue(const dispatch_queue_t& queue) {
    if (!dispatch_queue_is_current(queue)) {
        fatal("BUG IN CLIENT OF LIBDISPATCH: Block was expected to execute on queue [" +
              std::string(queue ? queue->label : "(null)") + "]");
    }
}

void dispatch_assert_queue_not(const dispatch_queue_t& queue) {
    if (dispatch_queue_is_current(queue)) {
        fatal("BUG IN CLIENT OF LIBDISPATCH: Block was expected not to execute on queue [" +
              queue->label + "]");
    }
}

void dispatch_once(dispatch_once_t* token, const dispatch_block_t& block) {
    std::call_once(*token, [&] {
        if (block) block();
    });
}

// ---- Main queue and run loop ----

namespace nsys {

bool runOneMainBlock() {
    const dispatch_queue_t& q = mainQueue();
    dispatch_block_t block;
    {
        std::lock_guard<QueueMutex> lock(q->mutex);
        if (q->items.empty()) return false;
        block = std::move(q->items.front());
        q->items.pop_front();
    }
    FrameScope scope(q.get(), tFrame);
    if (block) block();
    return true;
}

bool mainQueueHasWork() {
    const dispatch_queue_t& q = mainQueue();
    std::lock_guard<QueueMutex> lock(q->mutex);
    return !q->items.empty();
}

}  // namespace nsys

bool SystemRunLoop::isMainThread() {
    return ::isMainThread();
}

bool SystemRunLoop::runUntil(dispatch_time_t deadline, const std::function<bool()>& done) {
    if (!isMainThread()) fatal("SystemRunLoop runs on the main thread only");
    constexpr uint64_t kSlice = 50 * NSEC_PER_MSEC;
    // Under the manual clock the deadline also bounds, in real time, the wait for events from
    // outside the queues (sockets, other processes) that `done` may be waiting for.
    auto steadyNow = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    const uint64_t start = SystemClock::now();
    const uint64_t realEnd = deadline == DISPATCH_TIME_FOREVER
                                 ? UINT64_MAX
                                 : steadyNow() + (deadline > start ? deadline - start : 0);
    for (;;) {
        if (done && done()) return true;
        if (nsys::runOneMainBlock()) continue;
        if (!SystemClock::isManual()) {
            uint64_t now = SystemClock::now();
            if (deadline != DISPATCH_TIME_FOREVER && now >= deadline) return false;
            // Without a condition to test again, only main-queue work ends the wait.
            nsys::waitForMainWork(std::min(deadline - now, kSlice), static_cast<bool>(done));
            continue;
        }
        if (nsys::waitForMainWorkOrQuiet()) continue;
        // Nothing runs any more and time stands still.
        if (!done) return false;
        uint64_t now = steadyNow();
        if (now >= realEnd) return false;
        nsys::waitForMainWork(std::min(realEnd - now, kSlice));
    }
}

bool SystemRunLoop::runFor(double seconds, const std::function<bool()>& done) {
    int64_t ns = seconds <= 0 ? 0 : static_cast<int64_t>(seconds * 1e9);
    return runUntil(dispatch_time(DISPATCH_TIME_NOW, ns), done);
}

std::size_t SystemRunLoop::runUntilIdle() {
    if (!isMainThread()) fatal("SystemRunLoop runs on the main thread only");
    std::size_t count = 0;
    for (;;) {
        while (nsys::runOneMainBlock()) ++count;
        count += nsys::waitQuiescent();
        if (!nsys::mainQueueHasWork()) return count;
    }
}

void dispatch_main() {
    if (!isMainThread()) fatal("dispatch_main must be called on the main thread");
    for (;;) SystemRunLoop::runUntil(DISPATCH_TIME_FOREVER);
}
