// Why a data refresh runs.
#pragma once

#include <cstdint>
#include <string>

enum PVDDataRefreshReason : int64_t {
    PVDDataRefreshReasonHomeAdded = 0,
    PVDDataRefreshReasonHomeRemoved = 1,
    PVDDataRefreshReasonMultiUserEnabled = 2,
    PVDDataRefreshReasonAccountChanged = 3,
    PVDDataRefreshReasonPushReceived = 4,
    PVDDataRefreshReasonHomeMUStatusChanged = 5,
    PVDDataRefreshReasonUserInitiated = 6,
    PVDDataRefreshReasonIdentityLost = 7,
    PVDDataRefreshReasonShareRetry = 8,
    PVDDataRefreshReasonDomvarInitialized = 9,
};

// "HomeAdded", "HomeRemoved", "MultiUserEnabled", ..., "DomvarInitialized".
std::string PVDDataRefreshReasonToString(PVDDataRefreshReason reason);
