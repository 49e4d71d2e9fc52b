// Testing face of the announcement framework stand-in. The framework answers from a fixture file
// below the device root and appends every call to a journal (one JSON object per line); see
// README.md for both formats.
#pragma once

#include <string>
#include <vector>

// "/var/db/heralda/fixture.json" and "/var/db/heralda/journal.jsonl" below the device root.
std::string HeraldaTestingFixturePath();
std::string HeraldaTestingJournalPath();
// The journal's lines, in order.
std::vector<std::string> HeraldaTestingJournal();
// Reports an interrupted or invalidated connection to the delegates of every live client.
void HeraldaTestingInterruptConnections();
void HeraldaTestingInvalidateConnections();
// Calls every callback that the fixture told the framework to hold (without error), once.
void HeraldaTestingReleaseHeldCallbacks();
