// The executable path of a process, as the kernel reports it (/proc/<pid>/exe).
#pragma once

#include <cstdint>
#include <string>

// Copies the path into buffer, NUL-terminated and cut to buffersize - 1 bytes. Answers the
// path's length, or 0 when the process does not exist or its path cannot be read.
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
// The path itself; empty when the process does not exist or its path cannot be read.
std::string proc_pidpath_string(int pid);
