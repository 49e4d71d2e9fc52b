// ELF images as the build-id reader sees them.
#include <cstddef>
#include <cstdint>

#include "libproc/ElfBuildId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t uuid[16];
    (void)proc_elf_build_uuid_from_bytes(data, size, uuid);
    return 0;
}
