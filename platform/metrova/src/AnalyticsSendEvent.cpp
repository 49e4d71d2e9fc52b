/*
 * Records an event in two places: a line in the device's log file, then an entry in a vector
 * private to the process and guarded by one mutex. The lazy form builds its payload and takes the
 * same path. The testing functions copy or clear the vector only, so a reset leaves the file as it
 * is.
 */
#include "metrova/AnalyticsSendEvent.h"

#include <mutex>

#include "metrova/MetrovaTesting.h"

namespace {
std::mutex& JournalLock() {
    static std::mutex lock;
    return lock;
}
std::vector<MetrovaSentEvent>& Journal() {
    static std::vector<MetrovaSentEvent> journal;
    return journal;
}
}  // namespace

namespace metrova_internal {
void appendToDeviceJournal(const std::string& eventName, const FKDictionary& payload);
}

void AnalyticsSendEvent(const std::string& eventName, const FKDictionary& payload) {
    // Runs outside the lock, so with several threads the file and the vector may hold events in
    // different orders.
    metrova_internal::appendToDeviceJournal(eventName, payload);
    std::lock_guard<std::mutex> guard(JournalLock());
    Journal().push_back({eventName, payload});
}

std::vector<MetrovaSentEvent> MetrovaTestingSentEvents() {
    std::lock_guard<std::mutex> guard(JournalLock());
    return Journal();
}

void MetrovaTestingReset() {
    std::lock_guard<std::mutex> guard(JournalLock());
    Journal().clear();
}

bool AnalyticsSendEventLazy(const std::string& eventName,
                            const std::function<std::optional<FKDictionary>()>& builder) {
    if (!builder) return false;
    std::optional<FKDictionary> payload = builder();
    if (!payload) return false;
    AnalyticsSendEvent(eventName, *payload);
    return true;
}
