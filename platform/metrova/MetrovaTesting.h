// Testing face of the analytics submission: the journal of events sent in this process.
#pragma once

#include <string>
#include <vector>

#include "fundra/FKValue.h"

struct MetrovaSentEvent {
    std::string eventName;
    FKDictionary payload;
};

// Every event sent since the last reset, oldest first.
std::vector<MetrovaSentEvent> MetrovaTestingSentEvents();
void MetrovaTestingReset();
