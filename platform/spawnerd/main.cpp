// spawnerd: the service launcher of the device root (NERITH_ROOT).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "LaunchDescription.h"
#include "Launcher.h"
#include "system/Dispatch.h"
#include "system/Log.h"

namespace {
// Seconds a program has to end after SIGTERM before it is killed.
constexpr double kStopGracePeriod = 5;
}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    if (argc > 1) {
        std::fprintf(stderr, "usage: spawnerd (reads launch descriptions from %s)\n",
                     LaunchDescription::directory().c_str());
        return 2;
    }
    static const os_log_t log = os_log_create("com.korvane.spawnerd", "launcher");
    std::vector<std::string> problems;
    auto jobs = LaunchDescription::loadDirectory(LaunchDescription::directory(), &problems);
    // A description with a problem costs only itself: it is reported to the log and to standard
    // error, and the jobs that did load go on to the launcher.
    for (const auto& p : problems) {
        os_log_error(log, "Skipping a launch description: %{public}s", p.c_str());
        std::fprintf(stderr, "spawnerd: skipping %s\n", p.c_str());
    }
    auto launcher = Launcher::create(std::move(jobs));
    std::string error;
    if (!launcher->start(&error)) {
        std::fprintf(stderr, "spawnerd: %s\n", error.c_str());
        return 1;
    }
    // Ending, the launcher takes its programs with it.
    std::vector<dispatch_source_t> stopSources;
    // Each handler holds its own reference to the launcher, and the vector keeps the sources,
    // which live on because dispatch_main() never returns.
    for (int signo : {SIGTERM, SIGINT}) {
        auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, uintptr_t(signo), 0,
                                             dispatch_get_main_queue());
        // The process ends in the done callback, once the programs have ended; _Exit() leaves at
        // once from the launcher's queue, running no destructors or exit handlers.
        dispatch_source_set_event_handler(
            source, [launcher] { launcher->stop(kStopGracePeriod, [] { std::_Exit(0); }); });
        dispatch_activate(source);
        stopSources.push_back(source);
    }
    std::printf("spawnerd ready\n");
    // Into a pipe, standard output is fully buffered, so without the flush a parent waiting for
    // this line would not see it.
    std::fflush(stdout);
    dispatch_main();
}
