// Testing face of the simulated volumes: write the table a test starts from and read it back
// (free space, purgeable figures and the journal of purges).
#pragma once

#include "fundra/FKValue.h"
#include "kvfs/KVFSVolumes.h"

// Replaces the table of the current device root.
bool KVFSTestingWriteVolumes(const FKDictionary& table);
// One volume's description as the table holds it now.
FKDictionary KVFSTestingVolume(const std::string& mountPoint);
