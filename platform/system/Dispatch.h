// Dispatch: serial and concurrent queues, the main queue, global queues by quality of service,
// asynchronous, synchronous and delayed work, groups, semaphores, once-only initialisation,
// queue assertions, timer and signal sources.
//
// Blocks are std::function<void()>; queues, groups, semaphores and sources are shared handles.
// Every time below (dispatch_time_t) is read from the one system clock (system/Clock.h), so a
// manual clock in tests (system/ClockTesting.h) drives delays, timers and timed waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "system/Clock.h"

using dispatch_block_t = std::function<void()>;

struct dispatch_queue_s;
struct dispatch_group_s;
struct dispatch_semaphore_s;
struct dispatch_source_s;
struct dispatch_queue_attr_s;

using dispatch_queue_t = std::shared_ptr<dispatch_queue_s>;
using DispatchQueuePtr = dispatch_queue_t;
using dispatch_group_t = std::shared_ptr<dispatch_group_s>;
using dispatch_semaphore_t = std::shared_ptr<dispatch_semaphore_s>;
using dispatch_source_t = std::shared_ptr<dispatch_source_s>;
// Queue attributes are interned values: equal attributes give the same pointer.
using dispatch_queue_attr_t = const dispatch_queue_attr_s*;

// ---- Quality of service ----------------------------------------------------------------------

enum dispatch_qos_class_t : unsigned {
    QOS_CLASS_USER_INTERACTIVE = 0x21,
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_DEFAULT = 0x15,
    QOS_CLASS_UTILITY = 0x11,
    QOS_CLASS_BACKGROUND = 0x09,
    QOS_CLASS_UNSPECIFIED = 0x00,
};
using qos_class_t = dispatch_qos_class_t;

// Older priority names accepted by dispatch_get_global_queue.
inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = INT16_MIN;

enum dispatch_autorelease_frequency_t : unsigned {
    DISPATCH_AUTORELEASE_FREQUENCY_INHERIT = 0,
    DISPATCH_AUTORELEASE_FREQUENCY_WORK_ITEM = 1,
    DISPATCH_AUTORELEASE_FREQUENCY_NEVER = 2,
};

// ---- Queues ----------------------------------------------------------------------------------

// A serial queue (the default, also DISPATCH_QUEUE_SERIAL) runs one block at a time in order;
// a concurrent queue runs its blocks on the worker threads side by side.
#define DISPATCH_QUEUE_SERIAL (static_cast<dispatch_queue_attr_t>(nullptr))
#define DISPATCH_QUEUE_CONCURRENT (::dispatch_queue_attr_concurrent())
dispatch_queue_attr_t dispatch_queue_attr_concurrent();
dispatch_queue_attr_t dispatch_queue_attr_make_initially_inactive(dispatch_queue_attr_t attr);
dispatch_queue_attr_t dispatch_queue_attr_make_with_overcommit(dispatch_queue_attr_t attr,
                                                               bool overcommit);
dispatch_queue_attr_t dispatch_queue_attr_make_with_autorelease_frequency(
    dispatch_queue_attr_t attr, dispatch_autorelease_frequency_t frequency);
dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr,
                                                              dispatch_qos_class_t qos,
                                                              int relativePriority);

// A new queue with a label (may be null). An initially inactive queue runs nothing until
// dispatch_activate.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
// A new queue whose blocks run on (and exclusive with) `target`; null target = a global queue.
dispatch_queue_t dispatch_queue_create_with_target(const char* label, dispatch_queue_attr_t attr,
                                                   dispatch_queue_t target);
// Changes the target of a queue that has not run anything yet (or of an inactive one).
void dispatch_set_target_queue(const dispatch_queue_t& queue, dispatch_queue_t target);

// The queue of the main thread; its blocks run only while the main thread runs dispatch_main or
// one of the bounded run-loop calls of system/RunLoop.h.
dispatch_queue_t dispatch_get_main_queue();
// The concurrent global queue of a quality of service (QOS_CLASS_*) or of an older priority
// (DISPATCH_QUEUE_PRIORITY_*); `flags` must be 0. Unknown values give the default queue.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);

// The label given at creation ("" when none); the main queue is "com.korvane.main-thread",
// the global queues "com.korvane.root.<qos>-qos".
const char* dispatch_queue_get_label(const dispatch_queue_t& queue);
std::string dispatch_queue_get_label_string(const dispatch_queue_t& queue);
dispatch_qos_class_t dispatch_queue_get_qos_class(const dispatch_queue_t& queue,
                                                  int* relativePriority);

// Runs the main queue on the calling (main) thread for the life of the process.
[[noreturn]] void dispatch_main();

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
// Runs the block on the queue and waits for it. Calling it for the queue the caller already runs
// on (a deadlock) ends the process with a message. On the main thread, a synchronous block for
// the main queue runs in place.
void dispatch_sync(const dispatch_queue_t& queue, const dispatch_block_t& block);
void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block);
// For a thread that found work for an idle serial queue: runs the block on the calling thread as
// the queue's drain (exclusive with the queue's other blocks), then the blocks that came
// meanwhile, as a worker would; on a concurrent queue it just runs the block. False, with nothing
// run, for the main queue and for a serial queue that is busy, held back or drains on another
// queue; the caller then submits the block as usual.
bool dispatch_run_if_idle(const dispatch_queue_t& queue, const dispatch_block_t& block);

// Suspension counts of queues and sources; dispatch_activate starts an inactive queue or a new
// source.
void dispatch_suspend(const dispatch_queue_t& queue);
void dispatch_resume(const dispatch_queue_t& queue);
void dispatch_activate(const dispatch_queue_t& queue);

// Ends the process with a message when the caller does not run on `queue` (or on a queue that
// targets it); dispatch_assert_queue_not the reverse.
void dispatch_assert_queue(const dispatch_queue_t& queue);
void dispatch_assert_queue_not(const dispatch_queue_t& queue);
// True when the calling thread runs a block of `queue` (or of a queue that targets it).
bool dispatch_queue_is_current(const dispatch_queue_t& queue);

// ---- Groups ----------------------------------------------------------------------------------

dispatch_group_t dispatch_group_create();
void dispatch_group_enter(const dispatch_group_t& group);
// Leaving more often than entering ends the process with a message.
void dispatch_group_leave(const dispatch_group_t& group);
void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue,
                          dispatch_block_t block);
// Submits the block to the queue once the group is empty (at once when it is empty now).
void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue,
                           dispatch_block_t block);
// 0 when the group emptied before `timeout`, non-zero on time-out.
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout);

// ---- Semaphores ------------------------------------------------------------------------------

// A counting semaphore; a negative start value gives nothing.
dispatch_semaphore_t dispatch_semaphore_create(long value);
// Non-zero when the signal woke a waiter.
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);
// 0 when the semaphore was taken before `timeout`, non-zero on time-out.
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);

// ---- Once ------------------------------------------------------------------------------------

// `static dispatch_once_t token; dispatch_once(&token, [] { ... });` runs the block exactly
// once per token, other callers waiting until it has run.
using dispatch_once_t = std::once_flag;
void dispatch_once(dispatch_once_t* token, const dispatch_block_t& block);

// ---- Sources ---------------------------------------------------------------------------------

enum dispatch_source_type_t : unsigned {
    DISPATCH_SOURCE_TYPE_TIMER = 1,
    // `handle` is the signal number. The signal is caught for the source even when its
    // disposition was set to ignored, as daemons do before they create the source.
    DISPATCH_SOURCE_TYPE_SIGNAL = 2,
};

inline constexpr unsigned long DISPATCH_TIMER_STRICT = 0x1;

// A new source, suspended: set its handlers and timer, then dispatch_resume or dispatch_activate.
// Once activated, the system keeps the source alive until dispatch_source_cancel, also when the
// caller drops its handle.
// The event handler runs on `queue` (null = the default global queue). Answers null for an
// invalid signal number.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         unsigned long mask, dispatch_queue_t queue);
void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler);
void dispatch_source_set_cancel_handler(const dispatch_source_t& source, dispatch_block_t handler);
// First fire at `start` (DISPATCH_TIME_FOREVER: never), then every `interval` nanoseconds
// (DISPATCH_TIME_FOREVER or 0: once). The system may fire up to `leeway` nanoseconds late.
void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start,
                               uint64_t interval, uint64_t leeway);
// Stops further events and runs the cancel handler on the source's queue.
void dispatch_source_cancel(const dispatch_source_t& source);
long dispatch_source_testcancel(const dispatch_source_t& source);
// Within the event handler: the number of fires (timers) or signals merged into this call.
unsigned long dispatch_source_get_data(const dispatch_source_t& source);
uintptr_t dispatch_source_get_handle(const dispatch_source_t& source);

void dispatch_suspend(const dispatch_source_t& source);
void dispatch_resume(const dispatch_source_t& source);
void dispatch_activate(const dispatch_source_t& source);
