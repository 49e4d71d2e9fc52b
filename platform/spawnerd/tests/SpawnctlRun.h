// Runs the build's spawnctl in the launcher's process tests.
#pragma once

#include <string>
#include <vector>

#include "system/ProgramRunTesting.h"

// Runs spawnctl with the arguments (no shell): its exit status, and its standard output in
// *output when asked.
inline int spawnctl(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv{SPAWNCTL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = RunProgram(SPAWNCTL_PROGRAM, argv);
    if (output) *output = run.out;
    return run.status;
}
