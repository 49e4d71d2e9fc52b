// Base-62 text of a UUID: four little-endian 32-bit words, six digits each.
#pragma once

#include <string>

#include "fundra/FKUUID.h"

std::string lg_base62String(const FKUUID& uuid);
