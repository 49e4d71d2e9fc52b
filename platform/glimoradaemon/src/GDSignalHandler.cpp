/*
 * Turns process signals and memory-status notifications into calls on a single delegate. Setup
 * creates one queue, on which the signal sources and the notification block run; each hands its
 * number to a deliver function. These functions copy what they need from the shared state under
 * its mutex and call the delegate after releasing it. The testing functions use the same state and
 * deliver functions, so they follow the real path without a real signal.
 */
#include "glimoradaemon/GDSignalHandler.h"

#include <signal.h>

#include <mutex>

#include "glimoradaemon/GlimoraDaemonTesting.h"
#include "system/Dispatch.h"
#include "system/Log.h"
#include "system/Notify.h"

namespace {

// The mutex guards the other fields. The delegate is weak, so registering it doesn't prolong its
// life.
struct State {
    std::mutex mutex;
    std::weak_ptr<GDSignalHandlerDelegate> delegate;
    uint64_t flags = 0;
    bool setUp = false;
    bool dryRun = false;
    std::vector<dispatch_source_t> sources;
    int memoryToken = -1;
};

State& state() {
    static State s;
    return s;
}

const os_log_t& handlerLog() {
    static const os_log_t log = os_log_create("com.korvane.glimoradaemon", "signals");
    return log;
}

// Locking the weak pointer keeps the delegate alive through the call. The mutex is released first
// because it isn't recursive: a delegate that calls setDelegate from its callback would otherwise
// deadlock.
void deliverSignal(int signal) {
    std::shared_ptr<GDSignalHandlerDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        delegate = state().delegate.lock();
    }
    os_log(handlerLog(), "Received signal %d", signal);
    if (delegate) delegate->didReceiveSignal(signal);
}

void deliverMemoryStatus(uint64_t status) {
    std::shared_ptr<GDSignalHandlerDelegate> delegate;
    uint64_t flags;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        delegate = state().delegate.lock();
        // Copied under the same lock as the delegate, so both come from the same setDelegate call.
        flags = state().flags;
    }
    os_log(handlerLog(), "Memory status %llu", static_cast<unsigned long long>(status));
    // A status of 4 with flags 6 shares bit 4 and is delivered; with flags 1 it is only logged.
    // Flags of 0 deliver nothing.
    if (delegate && (status & flags) != 0) delegate->didReceiveMemoryPressureNotification(status);
}

}  // namespace

const std::vector<int>& GDSignalHandler::handledSignals() {
    static const std::vector<int> signals = {SIGHUP, SIGTERM, SIGINT};
    return signals;
}

void GDSignalHandler::setDelegate(const std::shared_ptr<GDSignalHandlerDelegate>& delegate,
                                  uint64_t memoryStatusFlags) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().delegate = delegate;
    state().flags = memoryStatusFlags;
    os_log(handlerLog(), "setDelegate:memoryStatusFlags: %llu",
           static_cast<unsigned long long>(memoryStatusFlags));
}

void GDSignalHandler::setupHandlers() {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().setUp) return;
    // Set before the dry-run check, so a dry run counts as setup and later calls return early
    // until the testing reset.
    state().setUp = true;
    os_log(handlerLog(), "setupHandlers");
    if (state().dryRun) return;
    dispatch_queue_t queue = dispatch_queue_create("com.korvane.glimora.signals", nullptr);
    // Each signal is ignored first because its default action would end the process; a dispatch
    // source still observes an ignored signal.
    for (int signal : handledSignals()) {
        ::signal(signal, SIG_IGN);
        dispatch_source_t source =
            dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, uintptr_t(signal), 0, queue);
        if (!source) continue;
        dispatch_source_set_event_handler(source, [signal] { deliverSignal(signal); });
        // A new source is inactive and delivers nothing until activated, so its handler is set
        // before this.
        dispatch_activate(source);
        state().sources.push_back(source);
    }
    notify_register_dispatch(kGDMemoryStatusNotification, &state().memoryToken, queue,
                             [](int token) {
                                 // The notification itself carries no status, so it's read from
                                 // the state behind the token. The initial 0 matches no flag.
                                 uint64_t status = 0;
                                 notify_get_state(token, &status);
                                 deliverMemoryStatus(status);
                             });
}

GDSignalHandlerTestingState GDSignalHandlerTestingGetState() {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Reports a delegate only while its owner still holds it, since an expired weak pointer counts
    // as none.
    return {!state().delegate.expired(), state().flags, state().setUp};
}

void GDSignalHandlerTestingSetDryRun(bool dryRun) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().dryRun = dryRun;
}

void GDSignalHandlerTestingDeliverSignal(int signal) {
    deliverSignal(signal);
}
void GDSignalHandlerTestingDeliverMemoryStatus(uint64_t status) {
    deliverMemoryStatus(status);
}

void GDSignalHandlerTestingReset() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().delegate.reset();
    state().flags = 0;
    state().setUp = false;
    state().dryRun = false;
}
