// The indexer daemon's signal handler: dispatch signal sources for hang-up, terminate and
// interrupt, and the memory-pressure status, delivered to one delegate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class GDSignalHandlerDelegate {
  public:
    virtual ~GDSignalHandlerDelegate() = default;
    virtual void didReceiveSignal(int signal) = 0;
    virtual void didReceiveMemoryPressureNotification(uint64_t status) = 0;
};

// The system notification that carries the memory-pressure status in its state.
inline constexpr const char* kGDMemoryStatusNotification = "com.korvane.system.memorystatus";

class GDSignalHandler {
  public:
    // The delegate is held weakly; a status is delivered only when it shares a bit with
    // `memoryStatusFlags`.
    static void setDelegate(const std::shared_ptr<GDSignalHandlerDelegate>& delegate,
                            uint64_t memoryStatusFlags);
    // Catches SIGHUP, SIGTERM and SIGINT with signal sources and follows the memory-status
    // notification; once per process.
    static void setupHandlers();

    // The signals the handlers catch.
    static const std::vector<int>& handledSignals();
};
