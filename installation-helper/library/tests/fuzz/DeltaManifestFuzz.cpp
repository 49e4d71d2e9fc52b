// Fuzzes the manifest reader: header validation, then every command to the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DeltaManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // 64 digits and the terminating null fill the 65 bytes.
    static const char hash[65] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    static const std::vector<std::string> devices = {"TV5,1", "TV6,2"};
    ManifestStream stream;
    stream.bytes = data;
    stream.streamLength = size;
    ZTDeltaExpectations expected{"1.0", "100", hash, &devices};
    // Input with a header that does not match the expectations ends here; commands are read only
    // after validation succeeds.
    if (!validate_stream(stream, expected, nullptr)) return 0;
    ManifestCommand command;
    // The body is empty because reading is the work; a failed read or an 'x' command ends it.
    while (read_next_manifest_command(stream, command, nullptr) && command.command != 'x') {
    }
    return 0;
}
