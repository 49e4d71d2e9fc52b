// Testing face of the signal handler: the flags given, whether handlers were set up, and the
// delivery a signal or a memory status would make, without installing anything in the process.
#pragma once

#include <cstdint>

struct GDSignalHandlerTestingState {
    bool hasDelegate = false;
    uint64_t memoryStatusFlags = 0;
    bool handlersSetUp = false;
};

GDSignalHandlerTestingState GDSignalHandlerTestingGetState();
// While set, setupHandlers only records that it was called.
void GDSignalHandlerTestingSetDryRun(bool dryRun);
// Delivers as the sources would (on the calling thread).
void GDSignalHandlerTestingDeliverSignal(int signal);
void GDSignalHandlerTestingDeliverMemoryStatus(uint64_t status);
void GDSignalHandlerTestingReset();
