// Process information by pid.
#pragma once

#include <cstdint>

// Copies the short name of process pid (as the kernel records it, at most 15 bytes) into buffer,
// NUL-terminated and cut to buffersize - 1 bytes. Answers the name's length, or 0 when the process
// does not exist, its name cannot be read or the buffer is empty.
int proc_name(int pid, void* buffer, uint32_t buffersize);

// proc_pidinfo flavours.
inline constexpr int PROC_PIDUNIQIDENTIFIERINFO = 17;

// The unique-identifier record (56 bytes): the executable's UUID (the first 16 bytes of the GNU
// build-id of /proc/<pid>/exe) and the process's unique ids (its start time in clock ticks,
// and its parent's).
struct proc_uniqidentifierinfo {
    uint8_t p_uuid[16];
    uint64_t p_uniqueid;
    uint64_t p_puniqueid;
    uint64_t p_reserve2;
    uint64_t p_reserve3;
    uint64_t p_reserve4;
};
static_assert(sizeof(proc_uniqidentifierinfo) == 56);
inline constexpr int PROC_PIDUNIQIDENTIFIERINFO_SIZE = int(sizeof(proc_uniqidentifierinfo));

// Fills buffer with the flavour's record for pid. Answers the bytes written, or 0 (errno set)
// when the process does not exist, the flavour is unknown, the buffer is smaller than the record,
// or the executable's UUID cannot be read.
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);
