// Testing face of the flow frameworks: where the fixture they answer from and the journal of
// their calls live.
//
//   /var/db/veskkitflow/fixture.json   (read on every call; missing: every parse is of class 0
//                                       and every provider gives a flow)
//     {"classifications": {"<parse identifier>": 2}, "controlsFlow": true, "settingsFlow": true,
//      "lucidpaneFlow": true}
//   /var/db/veskkitflow/journal.jsonl  one JSON object per call: {"call": "submitAndForget",
//     "typeName": "...", "data": "..."}, {"call": "settingsFlow" | "lucidpaneFlow" |
//     "controlsFlow", "parse": "<identifier>"}
#pragma once

#include <string>

std::string VeskKitFlowTestingFixturePath();
std::string VeskKitFlowTestingJournalPath();
