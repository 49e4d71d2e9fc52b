// The GNU build-id of an ELF executable, the stand-in for an executable's UUID: its first 16
// bytes (zero-padded when shorter). Reading bounds every offset and count by the file's size.
#pragma once

#include <cstddef>
#include <cstdint>

// From an ELF image in memory. False when the bytes are not ELF or carry no build-id note.
bool proc_elf_build_uuid_from_bytes(const void* bytes, size_t length, uint8_t uuid[16]);
// From a file (at most 256 MiB are read). False when it cannot be read or carries no build-id.
bool proc_elf_build_uuid(const char* path, uint8_t uuid[16]);
