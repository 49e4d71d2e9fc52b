// Testing face of the kernel requests: the journal of what Linux lacks.
#pragma once

#include <string>
#include <vector>

// The journal's lines (below the current device root), oldest first.
std::vector<std::string> CorvexTestingJournal();
