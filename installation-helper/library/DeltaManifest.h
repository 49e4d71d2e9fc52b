// Delta updates: rebuilds a new version of a bundle in a destination directory from the old
// version and, optionally, a manifest that names entries to leave out ("+", "-"), entries kept
// with a touch time ("=") and entries rebuilt from a binary patch already placed at the
// destination ("^"), ending with "x" "EOF".
//
// Manifest layout (text, lines ending in a newline): "bndD"; the format version 1, 2 or 3; the
// source version; for versions 2 and 3 the 64-character hash of the old information file; for
// version 3 the supported devices separated by single spaces; then the commands: one command
// byte, argument 1 ended by a newline or tab, and for "=" argument 2 (the touch time).
//
// Every destination entry is created, linked, copied and renamed relative to a directory
// descriptor opened without following links, so no component of the destination can be
// swapped for a link while the tree is built; manifest paths are only compared with the paths
// of the walk, never joined into a path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZTError.h"

struct ManifestStream {
    const uint8_t* bytes = nullptr;
    size_t streamLength = 0;
    size_t currentStreamOffset = 0;

    ManifestStream() = default;
    ManifestStream(const ManifestStream&) = delete;
    ManifestStream& operator=(const ManifestStream&) = delete;
    ~ManifestStream();

    void* mapping = nullptr;  // owned mapping of the manifest file, if any
    size_t mappingLength = 0;
};

struct ManifestCommand {
    char command = 0;
    char arg1[1024] = {};
    int64_t touchTime = 0;
};

// What a manifest must have been made for.
struct ZTDeltaExpectations {
    const char* shortVersion = nullptr;
    const char* buildVersion = nullptr;
    const char* infoPlistHash = nullptr;  // 65 bytes: 64 characters and a zero byte
    const std::vector<std::string>* supportedDevices = nullptr;
};

bool hardlink_copy_hierarchy(const char* sourceRoot, const char* destinationRoot,
                             const char* manifestPath, const char* expectedShortVersion,
                             const char* expectedBuildVersion, const char* expectedInfoPlistHash,
                             const std::vector<std::string>* expectedSupportedDevices,
                             uint64_t* totalSize, FKErrorPtr* error);

std::unique_ptr<ManifestStream> open_delta_manifest(const char* path,
                                                    const ZTDeltaExpectations& expected,
                                                    FKErrorPtr* error);
bool validate_stream(ManifestStream& stream, const ZTDeltaExpectations& expected,
                     FKErrorPtr* error);
bool read_string_to_terminator(ManifestStream& stream, bool allowTab, char* buffer, size_t size);
bool read_next_manifest_command(ManifestStream& stream, ManifestCommand& command,
                                FKErrorPtr* error);
bool validate_supported_devices(ManifestStream& stream,
                                const std::vector<std::string>* expectedDevices, FKErrorPtr* error);
// Resolves the parent of `path` (a trailing "/" is removed in place) and appends the last
// component into `resolved` (1024 bytes); *mode gets the type and permissions of what is there
// (0 for nothing). A symbolic link there fails.
bool realpath_parent_no_symlink(char* path, char* resolved, mode_t* mode, FKErrorPtr* error);

// Error of the delta applier: "ZTInstallerDeltaErrorDomain" code 1, logged at level 3.
FKErrorPtr _CreateAndLogDMErrorV(const char* routine, int location, FKErrorPtr underlying,
                                 const std::string& description);
template <class... Args>
FKErrorPtr _CreateAndLogDMError(const char* routine, int location, FKErrorPtr underlying,
                                const char* format, Args&&... args) {
    return _CreateAndLogDMErrorV(routine, location, std::move(underlying),
                                 ZTFormat(format, std::forward<Args>(args)...));
}
