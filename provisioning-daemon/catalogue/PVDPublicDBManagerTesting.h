// Testing face of the catalogue manager: the zone it fetches (an empty name makes no zone
// identifier). Production code never includes it.
#pragma once

#include <string>

#include "PVDPublicDBManager.h"

struct PVDPublicDBManagerTesting {
    static void setZoneName(PVDPublicDBManager& manager, std::string zoneName) {
        manager.zoneName_ = std::move(zoneName);
    }
};
