// Reading configuration that only the device's administrator may write (the entitlement table,
// launch descriptions): the file must be a regular file (not a link), and it and its directory
// must be owned by root or by the user this process runs as and be writable by nobody else.
#pragma once

#include <cstddef>
#include <string>

namespace relm {

// False with the reason when the file is refused or cannot be read.
bool readAdministratorFile(const std::string& path, size_t maxSize, std::string& contents,
                           std::string* error);

}  // namespace relm
