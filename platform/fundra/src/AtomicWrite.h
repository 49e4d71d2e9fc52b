// The atomic write underneath FKWriteFileAtomically, with the extras preference suites need.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "fundra/FKError.h"

namespace fundra_internal {

// Writes a temporary file beside path and renames it into place. With mtime the new file gets
// that modification time; with written, its status as renamed into place.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t length, mode_t mode,
                         const timespec* mtime, struct stat* written, FKErrorPtr* error);

}  // namespace fundra_internal
