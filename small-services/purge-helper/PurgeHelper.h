// purgard's work: emptying the orphan directories, reporting purgeable space and purging it on
// the simulated file system, and the handlers of its triggers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKValue.h"
#include "relm/relm.h"

// One directory of the orphan table: bit 3 of value is the clearer flag handed to nuke_dir, the
// value with bit 3 cleared the minimum urgency at which the directory is emptied.
struct OrphanPath {
    const char* path;
    int value;
};
// The twelve orphan directories, in the order they are walked.
const std::vector<OrphanPath>& OrphanPathTable();

// Empties the orphan directories whose minimum urgency the urgency reaches (and "/tmp/" on the
// corvexos variant). While one call runs, others only log.
void purge_orphans(int urgency);

// The purge flags of an urgency (0x10 shifted left by it); urgencies outside 0 to 4 take the
// nearest row.
uint32_t PurgeFlagsForUrgency(int urgency);

std::optional<FKDictionary> fsPurgeable(const FKDictionary& request);
std::optional<FKDictionary> fsPurge(const FKDictionary& request, int urgency);
bool shouldRetryPurge(uint64_t freeBefore, uint64_t freeAfter, uint64_t requested,
                      uint64_t reported, int attempt);

// The callbacks registered with the cache-deletion service.
std::optional<FKDictionary> purgeableCallback(int urgency, const FKDictionary& request);
std::optional<FKDictionary> purgeCallback(int urgency, const FKDictionary& request);
std::optional<FKDictionary> periodic(int urgency, const FKDictionary& request);

// The daily activity's and the low-disk stream's handlers.
void PurgardDailyActivity(const relm_activity_t& activity);
void PurgardLowDiskEvent(const relm_object_t& event, bool corvex);

// Sets up every trigger as start-up does (steps 1 to 5), without running the main loop.
void PurgardStart();
