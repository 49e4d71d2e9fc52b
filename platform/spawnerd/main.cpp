// spawnerd: the service launcher of the device root (NERITH_ROOT).
#include <cstdio>

#include "LaunchDescription.h"
#include "Launcher.h"
#include "system/Dispatch.h"
#include "system/Log.h"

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
    std::printf("spawnerd ready\n");
    std::fflush(stdout);
    dispatch_main();
}
