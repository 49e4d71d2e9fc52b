// Testing face of the record-layer interface: put a record layer of the test's own in place of
// the process's (nothing: the process's again). Tests only.
#pragma once

#include <memory>

#include "PVDRecordLayer.h"

namespace PVDRecordLayerTesting {
void setShared(std::shared_ptr<PVDRecordLayer> layer);
}
