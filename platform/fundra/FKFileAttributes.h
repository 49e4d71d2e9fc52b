// Attributes of a file that the plain file helpers do not carry.
#pragma once

#include <optional>
#include <string>

#include "fundra/FKDate.h"

// The file's creation (birth) date as the file system records it (statx), following symbolic
// links; nothing when the file is missing or the file system keeps no creation time.
std::optional<FKDate> FKFileCreationDate(const std::string& path);
