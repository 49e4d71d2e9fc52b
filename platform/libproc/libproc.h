// Process information by pid.
#pragma once

#include <cstdint>

// Copies the short name of process pid (as the kernel records it, at most 15 bytes) into buffer,
// NUL-terminated and cut to buffersize - 1 bytes. Answers the name's length, or 0 when the process
// does not exist, its name cannot be read or the buffer is empty.
int proc_name(int pid, void* buffer, uint32_t buffersize);
