// Testing face of the ambient-sound framework: where its fixture and journal live.
//
//   /var/db/ambiora/fixture.json
//     {"sounds": [{"name": "oceanwaves", "title": "Ocean Waves", "identifier": "amb.ocean"}],
//      "random": "oceanwaves",                 (the sound a query without a name finds)
//      "languages": {"<endpoint UUID>": "en-GB"}, "defaultLanguage": "en-US",
//      "queryCompletion": "before" | "late" | "twice" | "never",
//      "playbackError": {"domain": "AmbioraErrorDomain", "code": 3}}
//   /var/db/ambiora/journal.jsonl   one JSON object per call, {"call": "<name>", ...}
#pragma once

#include <string>

std::string AmbioraTestingFixturePath();
std::string AmbioraTestingJournalPath();
