// Testing face of the background activity scheduler: the journal of what this process asked the
// launcher for. Production code never includes it.
#pragma once

#include <string>
#include <vector>

#include "fundra/FKValue.h"

struct FKScheduledActivityRecord {
    std::string call;  // "schedule", "invalidate", "preregister"
    std::string identifier;
    double interval = 0;
    bool repeats = false;
    long qualityOfService = 0;
    FKDictionary criteria;  // what went to the launcher
};

std::vector<FKScheduledActivityRecord> FKBackgroundActivitySchedulerTestingJournal();
void FKBackgroundActivitySchedulerTestingReset();
