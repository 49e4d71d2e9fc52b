// Testing face of the command route: the journal of commands it dispatched, and a reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vaxtra/VXPlayerPath.h"

struct VXCommandRouteJournalEntry {
    VXPlayerPath path;
    uint32_t command = 0;
    int64_t status = 0;
};

std::vector<VXCommandRouteJournalEntry> VXCommandRouteTestingJournal();
// Forgets the journal and every registered handler.
void VXCommandRouteTestingReset();
