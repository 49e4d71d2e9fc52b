// Testing face of the configuration store: seed the store file and read it back without the
// store's queue.
#pragma once

#include "plexon/PXConfigurationManager.h"

// Replaces the store file's configurations (signatures computed as the store does).
bool PXTestingSeedConfigurations(const PXConfigurations& configurations);
// The configurations in the store file, in identifier order.
PXConfigurations PXTestingReadConfigurations();
