/*
 * Runs the start-up sequence: wait out the marker file, start the main daemon, then open the older
 * relay service beside it and keep the run loop turning. The wait comes first, so no service
 * exists while start-up is deferred.
 */
#include "PadlinkMain.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include "PKDPadlinkDaemonDelegate.h"
#include "PadlinkDaemon.h"
#include "PadlinkLog.h"
#include "fundra/DeviceRoot.h"
#include "system/Dispatch.h"
#include "system/RunLoop.h"
#include "system/UserDirSuffix.h"
#include "system/Variant.h"

namespace {
// lstat does not follow links, so even a dangling symbolic link at this path counts as the marker.
bool markerPresent() {
    struct stat st;
    return ::lstat(FKDevicePath(kPadlinkStartupMarker).c_str(), &st) == 0;
}
}  // namespace

void PadlinkDeferStartup() {
    if (!os_variant_allows_internal_security_policies("com.korvane.padlink")) return;
    // Nothing signals this semaphore, so each wait runs to its one-second timeout and serves as a
    // sleep.
    dispatch_semaphore_t never = dispatch_semaphore_create(0);
    while (markerPresent()) {
        PKDLog(OS_LOG_TYPE_INFO, "Deferring startup...");
        dispatch_semaphore_wait(never, dispatch_time(DISPATCH_TIME_NOW, int64_t(NSEC_PER_SEC)));
    }
}

int PadlinkMain() {
    (void)_set_user_dir_suffix("com.korvane.padlinkd");
    PadlinkDeferStartup();
    PKDLog(OS_LOG_TYPE_DEFAULT, "Running...");
    PadlinkDaemon::run();
    auto delegate = std::make_shared<PKDPadlinkDaemonDelegate>();
    auto listener = FKRelmListener::initWithMachServiceName(kPadlinkRelayServiceName);
    if (listener) {
        listener->setDelegate(delegate);
        listener->resume();
    }

    ::signal(SIGTERM, SIG_IGN);
    // SIGTERM's default action would end the process at once, so it is ignored first; the dispatch
    // source still sees the signal and exits with status 0 from the main queue.
    dispatch_source_t term =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGTERM, 0, dispatch_get_main_queue());
    dispatch_source_set_event_handler(term, [] { std::exit(0); });
    dispatch_activate(term);

    while (delegate->shouldKeepRunning()) SystemRunLoop::runFor(5.0);

    PKDLog(OS_LOG_TYPE_DEFAULT, "Stopping...");
    if (listener) {
        listener->setDelegate(nullptr);
        listener->invalidate();
    }
    return 0;
}
