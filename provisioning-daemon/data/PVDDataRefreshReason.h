// Why a refresh of the service records runs.
#pragma once

#include <cstdint>

enum PVDDataRefreshReason : uint64_t {
    PVDDataRefreshReasonHomeAdded = 0,
    PVDDataRefreshReasonHomeRemoved = 1,
    PVDDataRefreshReasonMultiUserEnabled = 2,
    PVDDataRefreshReasonDatabaseUpdated = 3,
    PVDDataRefreshReasonPublicDatabaseUpdated = 4,
    PVDDataRefreshReasonHomeMUStatusChanged = 5,
    PVDDataRefreshReasonCirrakNotification = 6,
    PVDDataRefreshReasonCirrakDugrelIdentityLoss = 7,
    PVDDataRefreshReasonDomvarError = 8,
    PVDDataRefreshReasonDomvarInitialized = 9,
};

// The reason's name ("HomeAdded" ... "DomvarInitialized"); "Unknown" above 9.
extern "C" const char* PVDDataRefreshReasonToString(uint64_t reason);
