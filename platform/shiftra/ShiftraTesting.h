// Testing face of the data-migration stand-in.
#pragma once

#include <cstdint>

// Writes "/etc/shiftra/disposition.json" below the current device root.
void SFTestingSetUserDataDisposition(uint32_t disposition);
