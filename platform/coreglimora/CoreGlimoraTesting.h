// Testing face of the indexer: the calls it got in this process (also logged), and a reset; with
// shutdown not ending the process.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> CoreGlimoraTestingJournal();
// Clears the journal and the delegate; shutdown then only records itself when `keepProcess`.
void CoreGlimoraTestingReset(bool keepProcess = true);
