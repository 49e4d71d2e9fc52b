// Testing face of the music-subscription stand-in: the fixture and the request journal.
#pragma once

#include <string>

// Writes "/etc/melvracloud/subscriptions.json" below the current device root.
void MWTestingWriteSubscriptions(const std::string& json);
// How many status requests were made for the account, by any process.
size_t MWTestingRequestCount(const std::string& QXID);
void MWTestingClearRequests();
