/*
 * Holds the caller for as long as a marker file exists. The sleep is handed in, so a test can
 * count the rounds and remove the file without waiting.
 */
#include "shell/WaitWhilePaused.h"

#include <cstdio>
#include <string>

#include "phrasio/Paths.h"

using namespace vesk::phrasio;

namespace {
constexpr const char* kPauseFile = "./pause.txt";
}  // namespace

void WaitWhilePaused(const std::function<void()>& sleep) {
    const std::string path = ExpandPath(kPauseFile);
    while (PathExists(path)) {
        std::printf("Pause for 5 seconds while the file [%s] exists\n", path.c_str());
        std::fflush(stdout);
        sleep();
    }
}
