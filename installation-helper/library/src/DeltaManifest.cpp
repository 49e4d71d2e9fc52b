/*
 * Builds a destination tree from a source tree by hard-linking unchanged files and, when a
 * manifest is given, patching or skipping the entries it names. hardlink_copy_hierarchy maps the
 * manifest, checks its header against the caller's expectations, then walks the source in a fixed
 * sorted order. One current command is held at a time: an entry whose relative path equals its
 * path consumes it and the next is read, so manifest and walk must agree on order. Errors are
 * created and logged where they arise, then wrapped by the callers.
 */
#include "DeltaManifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "BinaryPatcher.h"
#include "inventra/ZTFileCopy.h"

// A macro so that __LINE__ is the line of the failing call. The error is logged as soon as it is
// made, so a wrapped failure leaves one log entry per level.
#define DMError(routine, underlying, ...) \
    ::_CreateAndLogDMError((routine), __LINE__, (underlying), __VA_ARGS__)

namespace {

// Counts the terminating NUL, so a path may have at most 1023 bytes; the checks below compare with
// kPathBuffer - 1.
constexpr size_t kPathBuffer = 1024;

bool setError(FKErrorPtr* slot, FKErrorPtr error) {
    return FKSetError(slot, std::move(error));
}

// Whether the bytes are valid UTF-8 (names that are not have no file-system representation).
bool isUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra;
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is invalid: a lone C3 at index 0 needs one
        // more byte, and 0 + 1 >= 1 fails.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

// The walk's order: file-system representations byte for byte; names without one sort first.
bool nameLess(const std::string& a, const std::string& b) {
    bool va = isUTF8(a), vb = isUTF8(b);
    if (va != vb) return !va;
    return a < b;
}

// Names that are not valid UTF-8 equal nothing, not even themselves, so such a source entry cannot
// consume a manifest command.
bool sameRepresentation(std::string_view a, std::string_view b) {
    return isUTF8(a) && isUTF8(b) && a == b;
}

}  // namespace

// Owns the mapping, so bytes must not be used after the stream is gone. A stream that never
// received a mapping has nothing to release.
ManifestStream::~ManifestStream() {
    if (mapping) ::munmap(mapping, mappingLength);
}

// Takes a description that is already formatted. The error code is 1 in every case, so failures
// are told apart by the description, the function name and the chain of underlying errors.
FKErrorPtr _CreateAndLogDMErrorV(const char* routine, int location, FKErrorPtr underlying,
                                 const std::string& description) {
    FKDictionary info;
    info["FunctionName"] = FKValue(std::string(routine));
    info["SourceFileLine"] = FKValue(int64_t(int32_t(location)));
    if (underlying) info[FKUnderlyingErrorKey] = FKValue(underlying);
    info[FKLocalizedDescriptionKey] = FKValue(description);
    ZLLogWrite(gLogHandle, 3, "_CreateAndLogDMError", "%@", description);
    return FKError::errorWithDomain(ZTInstallerDeltaErrorDomain, 1, std::move(info));
}

// Reads one field and consumes its terminator without storing it. size includes the NUL, so a
// 65-byte buffer takes up to 64 characters; a field that fills the buffer without a terminator
// fails, as does the end of the stream. After a failure the buffer is not terminated and the
// offset has already moved, so the stream cannot be retried.
bool read_string_to_terminator(ManifestStream& stream, bool allowTab, char* buffer, size_t size) {
    if (stream.currentStreamOffset >= stream.streamLength || size == 0) return false;
    for (size_t i = 0; i < size; ++i) {
        if (stream.currentStreamOffset >= stream.streamLength) return false;
        char c = char(stream.bytes[stream.currentStreamOffset++]);
        if (c == '\n' || (allowTab && c == '\t')) {
            buffer[i] = '\0';
            return true;
        }
        buffer[i] = c;
    }
    return false;
}

// Parses one command: a letter, a path, and for '=' a second field. "^a/b" and a newline give '^'
// with arg1 "a/b"; "=a/b", a tab, "1234" and a newline also set touchTime to 1234. An 'x' command
// must carry EOF as its argument. On failure the command may be partly overwritten, so it must not
// be used.
bool read_next_manifest_command(ManifestStream& stream, ManifestCommand& command,
                                FKErrorPtr* error) {
    static constexpr const char* kRoutine = "read_next_manifest_command";
    if (stream.currentStreamOffset >= stream.streamLength ||
        stream.streamLength - stream.currentStreamOffset < 2) {
        ZLLogWrite(gLogHandle, 3, "read_bytes",
                   "Expected to read %ld bytes but stream didn't have that many", 1L);
        return setError(error, DMError(kRoutine, nullptr, "Failed to read command from manifest"));
    }
    unsigned char byte = stream.bytes[stream.currentStreamOffset++];
    command.command = char(byte);
    // Reset because the same object is reused, and a time from an earlier '=' would otherwise stay
    // in it.
    command.touchTime = 0;
    // strchr also finds the string's own terminator, so a zero byte needs its own test.
    if (!strchr("+-=^x", byte) || byte == 0) {
        return setError(error,
                        DMError(kRoutine, nullptr, "Stream had invalid command: %hhu", byte));
    }
    if (!read_string_to_terminator(stream, true, command.arg1, sizeof command.arg1)) {
        return setError(error,
                        DMError(kRoutine, nullptr, "Failed to read arg1 of command %hhu", byte));
    }
    if (byte == '=') {
        char arg2[25];
        if (!read_string_to_terminator(stream, true, arg2, sizeof arg2)) {
            return setError(
                error, DMError(kRoutine, nullptr, "Failed to read arg2 of command %hhu", byte));
        }
        long long touch = strtoll(arg2, nullptr, 10);
        // strtoll gives 0 for text without a number, so zero stands for unreadable and a literal 0
        // is refused as well.
        if (touch == 0) {
            return setError(
                error, DMError(kRoutine, nullptr, "Invalid touch time \"%s\" found for path \"%s\"",
                               arg2, command.arg1));
        }
        command.touchTime = touch;
    } else if (byte == 'x') {
        if (strncmp(command.arg1, "EOF", 3) != 0) {
            return setError(error, DMError(kRoutine, nullptr, "Got malformed EOF marker"));
        }
    }
    return true;
}

// Compares the manifest's space-separated device line with the expected list as sets, so order and
// duplicates do not matter. Null and empty expectations mean the same: the line must then be
// empty. The line is consumed in either case, which leaves the stream at the first command.
bool validate_supported_devices(ManifestStream& stream,
                                const std::vector<std::string>* expectedDevices,
                                FKErrorPtr* error) {
    static constexpr const char* kRoutine = "validate_supported_devices";
    std::unique_ptr<char[]> line(new (std::nothrow) char[2048]);
    if (!line)
        return setError(error, DMError(kRoutine, nullptr, "Failed to malloc buffer for line"));
    if (!read_string_to_terminator(stream, false, line.get(), 2048)) {
        return setError(error,
                        DMError(kRoutine, nullptr, "Failed to read supported devices from stream"));
    }
    const bool noneExpected = expectedDevices == nullptr || expectedDevices->empty();
    std::string text = line.get();
    if (text.empty()) {
        if (noneExpected) return true;
        return setError(error, DMError(kRoutine, nullptr,
                                       "Existing app lists supported devices but there were none "
                                       "in the manifest"));
    }
    if (!isUTF8(text)) {
        return setError(
            error, DMError(kRoutine, nullptr, "Failed to create patch supported devices string"));
    }
    FKArray listed;
    std::set<std::string> listedSet;
    // Splits at single spaces, so two spaces in a row give an empty item, which then takes part in
    // the comparison like a device name.
    for (size_t start = 0;;) {
        size_t space = text.find(' ', start);
        std::string item =
            text.substr(start, space == std::string::npos ? std::string::npos : space - start);
        listed.push_back(FKValue(item));
        listedSet.insert(item);
        if (space == std::string::npos) break;
        start = space + 1;
    }
    if (noneExpected) {
        return setError(error, DMError(kRoutine, nullptr,
                                       "Target app had no supported devices but patch did: %@",
                                       FKValue(listed)));
    }
    std::set<std::string> expectedSet(expectedDevices->begin(), expectedDevices->end());
    // Missing devices are reported before extra ones: with A and B expected and "A C" listed, the
    // error names B and does not mention C.
    FKArray missing, extra;
    for (const auto& device : expectedSet) {
        if (!listedSet.count(device)) missing.push_back(FKValue(device));
    }
    if (!missing.empty()) {
        return setError(error, DMError(kRoutine, nullptr,
                                       "Expected supported devices had devices that were not in "
                                       "patch: %@",
                                       FKValue(missing)));
    }
    for (const auto& device : listedSet) {
        if (!expectedSet.count(device)) extra.push_back(FKValue(device));
    }
    if (!extra.empty()) {
        return setError(error, DMError(kRoutine, nullptr,
                                       "Patch listed devices that were not in expected supported "
                                       "devices: %@",
                                       FKValue(extra)));
    }
    return true;
}

// Checks the header lines in their fixed order: magic, version, source version, then the hash from
// version 2 on and the devices in version 3. The stream only moves forward, so the order of the
// reads is the format. On success the offset stands at the first command.
bool validate_stream(ManifestStream& stream, const ZTDeltaExpectations& expected,
                     FKErrorPtr* error) {
    static constexpr const char* kRoutine = "validate_stream";
    char magic[6];
    if (!read_string_to_terminator(stream, false, magic, sizeof magic)) {
        return setError(error, DMError(kRoutine, nullptr, "Failed to read magic"));
    }
    if (strcmp(magic, "bndD") != 0) {
        return setError(error, DMError(kRoutine, nullptr, "Stream had invalid magic: %s", magic));
    }
    char versionLine[10];
    if (!read_string_to_terminator(stream, false, versionLine, sizeof versionLine)) {
        return setError(error,
                        DMError(kRoutine, nullptr, "Failed to read version from manifest header"));
    }
    long version = strtol(versionLine, nullptr, 10);
    if (version < 1 || version > 3) {
        return setError(error,
                        DMError(kRoutine, nullptr,
                                "Manifest had invalid version: %ld; expected 1, 2, or 3", version));
    }
    char sourceVersion[512];
    if (!read_string_to_terminator(stream, false, sourceVersion, sizeof sourceVersion)) {
        return setError(error,
                        DMError(kRoutine, nullptr, "Failed to read manifest source version"));
    }
    // A short version "1.2" with build "34" gives "1.2 34"; without a build it is "1.2". Without a
    // short version it is "0", and the build is ignored.
    const char* shortVersion = expected.shortVersion ? expected.shortVersion : "0";
    const bool both = expected.shortVersion && expected.buildVersion;
    const char* separator = both ? " " : "";
    const char* build = both ? expected.buildVersion : "";
    std::string expectedVersion = std::string(shortVersion) + separator + build;
    // The manifest's version is read into 512 bytes, so a longer expectation could not match it;
    // this gives a clearer error than a mismatch.
    if (expectedVersion.size() > 511) {
        return setError(error, DMError(kRoutine, nullptr,
                                       "Incoming expected source version string \"%s%s%s\" was "
                                       "too long",
                                       shortVersion, separator, build));
    }
    // A header line cannot contain a newline, so one in the expected version is compared as a
    // space.
    std::replace(expectedVersion.begin(), expectedVersion.end(), '\n', ' ');
    if (expectedVersion != sourceVersion) {
        return setError(error, DMError(kRoutine, nullptr,
                                       "Got manifest for version \"%s\", but expected version "
                                       "\"%s\"",
                                       sourceVersion, expectedVersion));
    }
    if (version >= 2) {
        char hash[65] = {};
        if (!read_string_to_terminator(stream, false, hash, sizeof hash)) {
            return setError(error, DMError(kRoutine, nullptr, "Failed to read stream"));
        }
        if (expected.infoPlistHash == nullptr) {
            return setError(error, DMError(kRoutine, nullptr, "expected_infoplisthash is NULL"));
        }
        // Compares 65 bytes, the terminator included, so infoPlistHash must point to 64 characters
        // followed by a NUL.
        if (memcmp(hash, expected.infoPlistHash, sizeof hash) != 0) {
            return setError(error, DMError(kRoutine, nullptr, "Compare of info plist hash failed"));
        }
    }
    if (version == 3) {
        FKErrorPtr inner;
        if (!validate_supported_devices(stream, expected.supportedDevices, &inner)) {
            return setError(error,
                            DMError(kRoutine, inner, "Failed to validate supported devices"));
        }
    }
    return true;
}

// Returns a stream placed at the first command, or null with the error set. The file is mapped
// rather than read, so it must not be shortened while the stream is in use: touching pages beyond
// its new end would raise a signal.
std::unique_ptr<ManifestStream> open_delta_manifest(const char* path,
                                                    const ZTDeltaExpectations& expected,
                                                    FKErrorPtr* error) {
    static constexpr const char* kRoutine = "open_delta_manifest";
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setError(error, DMError(kRoutine, nullptr, "Could not open %s: %s", path, strerror(errno)));
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        setError(error, DMError(kRoutine, nullptr, "Could not stat %s: %s", path, strerror(err)));
        return nullptr;
    }
    // mmap refuses a zero length, and a directory or device is not wanted here, so both cases skip
    // the call and set an errno for the common error message.
    void* mapping = MAP_FAILED;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        mapping = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    } else {
        errno = S_ISREG(st.st_mode) ? EINVAL : ENODEV;
    }
    // Saved because close may change errno. The mapping stays valid after the descriptor is
    // closed.
    int mapErrno = errno;
    ::close(fd);
    if (mapping == MAP_FAILED) {
        setError(error, DMError(kRoutine, nullptr, "Failed to map file at %s; error %s", path,
                                strerror(mapErrno)));
        return nullptr;
    }
    // A mere hint about the access pattern, so its failure is logged and ignored.
    if (::madvise(mapping, size_t(st.st_size), MADV_SEQUENTIAL) != 0) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "madvise failed: %s", strerror(errno));
    }
    std::unique_ptr<ManifestStream> stream(new (std::nothrow) ManifestStream);
    if (!stream) {
        ::munmap(mapping, size_t(st.st_size));
        setError(error, DMError(kRoutine, nullptr, "Failed to allocate command stream object"));
        return nullptr;
    }
    // From here on the stream's destructor unmaps the file, so the failure below needs no munmap.
    stream->mapping = mapping;
    stream->mappingLength = size_t(st.st_size);
    stream->bytes = static_cast<const uint8_t*>(mapping);
    stream->streamLength = size_t(st.st_size);
    FKErrorPtr inner;
    if (!validate_stream(*stream, expected, &inner)) {
        setError(error, DMError(kRoutine, inner, "Invalid manifest file at %s", path));
        return nullptr;
    }
    return stream;
}

// Resolves the parent directory but leaves the last component as it is, so that a symbolic link
// there can be seen and refused. If /tmp/link leads to /data/x, "/tmp/link/app/" becomes
// "/data/x/app". path is modified, losing one trailing slash, and must contain a slash; resolved
// needs room for 1024 bytes. *mode is 0 when lstat finds nothing, and is written only on success.
bool realpath_parent_no_symlink(char* path, char* resolved, mode_t* mode, FKErrorPtr* error) {
    static constexpr const char* kRoutine = "realpath_parent_no_symlink";
    size_t length = strlen(path);
    if (length > 1 && path[length - 1] == '/') path[--length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        return setError(error, DMError(kRoutine, nullptr, "Failed to find parent of '%s'", path));
    }
    // The parent is the root directory, so there is nothing to resolve. This also covers "/"
    // itself, which keeps its slash above.
    if (slash == path) {
        if (length >= kPathBuffer) {
            return setError(error, DMError(kRoutine, nullptr, "Path was too long"));
        }
        memcpy(resolved, path, length + 1);
    } else {
        std::string parent(path, size_t(slash - path));
        char parentResolved[PATH_MAX];
        if (::realpath(parent.c_str(), parentResolved) == nullptr) {
            int err = errno;
            return setError(
                error, DMError(kRoutine, nullptr, "realpath of '%s' failed at element '%s': %s",
                               parent, parentResolved, strerror(err)));
        }
        std::string joined = parentResolved;
        // A parent that resolves to "/" already ends in a slash; adding another would give
        // "//app".
        if (joined != "/") joined += "/";
        joined += slash + 1;
        if (joined.size() > kPathBuffer - 1) {
            return setError(error, DMError(kRoutine, nullptr, "Path was too long"));
        }
        memcpy(resolved, joined.c_str(), joined.size() + 1);
    }
    struct stat st;
    mode_t found = 0;
    if (::lstat(resolved, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            return setError(error, DMError(kRoutine, nullptr,
                                           "Found symlink at destination path \"%s\"; this is not "
                                           "allowed.",
                                           resolved));
        }
        found = st.st_mode;
    }
    if (mode) *mode = found;
    return true;
}

namespace {

// Sole owner of a descriptor: moving empties the source, so the descriptor is closed once.
// Assigning closes the one held before.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// One call of hardlink_copy_hierarchy.
class Applier {
  public:
    std::string sourceRoot;
    std::string destRoot;  // resolved
    std::unique_ptr<ManifestStream> manifest;
    ManifestCommand command;
    // True while command is still to be matched. It stays false without a manifest and is turned
    // off at the end marker.
    bool matching = false;
    uint64_t total = 0;
    // Set when the root is visited and compared in visitDirectory, to keep the walk on one file
    // system.
    dev_t rootDevice = 0;
    FKErrorPtr error;

    // A destination entry: its parent's descriptor and its name, and its path for messages.
    struct Dest {
        int parentFd;
        std::string name;
        std::string path;
    };

    bool fail(FKErrorPtr e) {
        error = std::move(e);
        return false;
    }

    // The destination entry for a relative path below its parent's descriptor: its path must
    // fit the path buffer and nothing at it may be a symbolic link. *mode receives what is
    // there (0 for nothing).
    bool makeAndCheckDestPath(const Dest& dest, const std::string& relative, mode_t* mode,
                              FKErrorPtr* slot) {
        static constexpr const char* kRoutine = "make_and_check_dest_path";
        // The 1 is for the joining slash: a root of 1000 bytes and a relative path of 30 make
        // 1031, over the limit of 1023.
        if (destRoot.size() + 1 + relative.size() > kPathBuffer - 1) {
            return setError(slot, DMError(kRoutine, nullptr, "Dest path '%s/%s' was too long",
                                          destRoot, relative));
        }
        struct stat st;
        mode_t found = 0;
        if (::fstatat(dest.parentFd, dest.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                FKErrorPtr inner = DMError("realpath_parent_no_symlink", nullptr,
                                           "Found symlink at destination path \"%s\"; this is not "
                                           "allowed.",
                                           dest.path);
                return setError(
                    slot, DMError(kRoutine, inner, "Failed to realpath parent of %s", dest.path));
            }
            found = st.st_mode;
        } else if (errno != ENOENT) {
            FKErrorPtr inner = DMError("realpath_parent_no_symlink", nullptr,
                                       "realpath of '%s' failed at element '%s': %s", dest.path,
                                       dest.path, strerror(errno));
            return setError(slot,
                            DMError(kRoutine, inner, "Failed to realpath parent of %s", dest.path));
        }
        if (mode) *mode = found;
        return true;
    }

    // Replaces the current command. At the end marker matching is turned off, so a source entry
    // that is itself called "EOF" does not match the marker's argument and the stream is not read
    // further.
    bool nextCommand() {
        FKErrorPtr inner;
        if (!read_next_manifest_command(*manifest, command, &inner)) {
            return fail(
                DMError("hardlink_copy_hierarchy", inner, "Failed to read next manifest command"));
        }
        if (command.command == 'x') {
            ZTLogDebug("Hit EOF so terminating manifest processing");
            matching = false;
        }
        return true;
    }

    bool isMatch(const std::string& relative) {
        if (!matching || !sameRepresentation(command.arg1, relative)) return false;
        ZTLogDebug("Command '%c' with path %s matched relpath %s", command.command, command.arg1,
                   relative);
        return true;
    }

    bool walkError(const std::string& path, int err) {
        return fail(DMError("hardlink_copy_hierarchy", nullptr,
                            "FTS in %s returned an error %d for path '%s'",
                            "hardlink_copy_hierarchy", err, path));
    }

    // Visits one entry of the source (and, for a directory, everything below it).
    bool visit(int srcParentFd, const std::string& srcName, const std::string& srcPath,
               const std::string& relative, const Dest& dest, bool isRoot) {
        struct stat st;
        // The root may be a symbolic link and is followed; links below it are examined as links.
        if (::fstatat(srcParentFd, srcName.c_str(), &st, isRoot ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
            return walkError(srcPath, errno);
        }
        if (isRoot) rootDevice = st.st_dev;
        // Taken before any work because the current command is replaced along the way. kind stays
        // 0 for an entry the manifest does not name.
        const bool matched = isMatch(relative);
        const char kind = matched ? command.command : 0;
        // st_blocks counts 512-byte units, so 8 blocks are 4096 bytes. It measures the source
        // entry, and is added to the total for skipped and patched files as well; directories are
        // not counted.
        const uint64_t allocated = uint64_t(st.st_blocks) * 512;
        if (S_ISDIR(st.st_mode)) {
            return visitDirectory(srcParentFd, srcName, srcPath, relative, dest, st, matched, kind,
                                  isRoot);
        }
        if (S_ISLNK(st.st_mode)) {
            // With '+' or '-' the destination is left as it is. Otherwise the link is recreated,
            // and the place for it must be empty.
            if (kind != '+' && kind != '-') {
                mode_t mode = 0;
                FKErrorPtr inner;
                if (!makeAndCheckDestPath(dest, relative, &mode, &inner)) {
                    return fail(DMError("hardlink_copy_hierarchy", inner,
                                        "Failed to make dest path for symlink %s", srcPath));
                }
                if (mode != 0) {
                    return fail(DMError("hardlink_copy_hierarchy", nullptr,
                                        "Entity with mode 0%o exists at symlink location in dest "
                                        "path %s",
                                        unsigned(mode), dest.path));
                }
                if (!copySymlink(srcParentFd, srcName, srcPath, dest)) {
                    return fail(DMError("hardlink_copy_hierarchy", nullptr,
                                        "Failed to copy symlink %s to %s", srcPath, dest.path));
                }
            }
            total += allocated;
        } else if (kind == '^') {
            if (!patchEntry(srcParentFd, srcName, srcPath, relative, dest)) return false;
            total += allocated;
        } else if (kind == '+' || kind == '-') {
            ZTLogDebug("Skipping link creation for %s", srcPath);
            total += allocated;
        } else {
            // Reached without a command and also with '='. The destination must not have an entry
            // here, because linkat does not replace one.
            mode_t mode = 0;
            FKErrorPtr inner;
            if (!makeAndCheckDestPath(dest, relative, &mode, &inner)) {
                return fail(DMError("hardlink_copy_hierarchy", inner,
                                    "Failed to make dest path for file %s", srcPath));
            }
            if (mode != 0) {
                return fail(DMError("hardlink_copy_hierarchy", nullptr,
                                    "Entity with mode 0%o exists at file location in dest path %s",
                                    unsigned(mode), dest.path));
            }
            ZTLogDebug("Hardlinking %s to %s", srcPath, dest.path);
            // A hard link shares the file with the source, so a destination file made this way
            // must not be written in place. When linking fails, for example across file systems,
            // the entry is copied instead.
            if (::linkat(srcParentFd, srcName.c_str(), dest.parentFd, dest.name.c_str(), 0) != 0) {
                ZTLogError("link of %s to %s failed: %s", srcPath, dest.path, strerror(errno));
                if (int err = ZTCopyEntryAt(srcParentFd, srcName.c_str(), dest.parentFd,
                                            dest.name.c_str())) {
                    return fail(DMError("hardlink_copy_hierarchy", nullptr,
                                        "copyfile of %s to %s failed: %s", srcPath, dest.path,
                                        strerror(err)));
                }
            }
            total += allocated;
        }
        // Advances only after the entry succeeded. Directories do not get here; visitDirectory
        // moves on by itself.
        return matched ? nextCommand() : true;
    }

    // Copies the link's text unchanged, so a relative target is resolved from the new location.
    // Failures are logged here, and the caller stores the error.
    bool copySymlink(int srcParentFd, const std::string& srcName, const std::string& srcPath,
                     const Dest& dest) {
        ZLLogWrite(gLogHandle, 7, "_copy_symlink", "Copying symlink %s to %s", srcPath, dest.path);
        char target[kPathBuffer];
        ssize_t n = ::readlinkat(srcParentFd, srcName.c_str(), target, sizeof target - 1);
        if (n < 0) {
            ZLLogWrite(gLogHandle, 3, "_copy_symlink", "Can't read symlink %s: %s", srcPath,
                       strerror(errno));
            return false;
        }
        // readlinkat does not add a terminator; the size passed above leaves room for it.
        target[n] = '\0';
        if (::symlinkat(target, dest.parentFd, dest.name.c_str()) != 0) {
            ZLLogWrite(gLogHandle, 3, "_copy_symlink", "Can't create symlink %s: %s", dest.path,
                       strerror(errno));
            return false;
        }
        return true;
    }

    // Handles '^'. The destination path must already contain the patch for this file: the source
    // entry is the old version, the entry at dest is the patch, and the result goes to a temporary
    // file that is then renamed over the patch. Until that rename succeeds, the patch stays in
    // place.
    bool patchEntry(int srcParentFd, const std::string& srcName, const std::string& srcPath,
                    const std::string& relative, const Dest& dest) {
        static constexpr const char* kRoutine = "hardlink_copy_hierarchy";
        mode_t mode = 0;
        FKErrorPtr inner;
        if (!makeAndCheckDestPath(dest, relative, &mode, &inner)) {
            return fail(DMError(kRoutine, inner, "Failed to make dest path for file %s", srcPath));
        }
        if (mode == 0) {
            return fail(DMError(kRoutine, nullptr,
                                "Entity does not exist at file location in dest path %s",
                                dest.path));
        }
        // The temporary name adds a dot and six characters, so the destination path may have at
        // most 1016 bytes.
        if (dest.path.size() + 7 > kPathBuffer - 1) {
            return fail(
                DMError(kRoutine, nullptr, "failed to make newfile path: %s.XXXXXXX", dest.path));
        }
        static constexpr char kLetters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device random;
        std::string tempName;
        Fd temp;
        // O_EXCL makes a name that is already taken fail with EEXIST, and then another name is
        // tried, up to 100 times. Other errors would not go away with a new name, so they end the
        // loop.
        for (int attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
            tempName = dest.name + ".";
            // sizeof counts the string's NUL, so 1 is subtracted to pick among the 62 real
            // characters.
            for (int i = 0; i < 6; ++i) tempName += kLetters[random() % (sizeof kLetters - 1)];
            temp = Fd(::openat(dest.parentFd, tempName.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (temp.fd < 0 && errno != EEXIST) break;
        }
        std::string tempPath = dest.path.substr(0, dest.path.size() - dest.name.size()) + tempName;
        if (temp.fd < 0) {
            return fail(
                DMError(kRoutine, nullptr, "mktemp failed for %s : %s", tempPath, strerror(errno)));
        }
        auto removeTemp = [&] { ::unlinkat(dest.parentFd, tempName.c_str(), 0); };
        if (patch_file_at(srcParentFd, srcName.c_str(), dest.parentFd, dest.name.c_str(),
                          temp.fd) != 0) {
            removeTemp();
            return fail(DMError(kRoutine, nullptr, "patch_file failed for:\n\t%s\n\t%s\n\t%s",
                                srcPath, tempPath, dest.path));
        }
        // The result takes the permissions of the patch file it replaces, not those of the old
        // version: mode 0100755 & 07777 is 0755. They are set before the rename, so the final name
        // does not appear with the temporary 0600.
        if (::fchmod(temp.fd, mode & 07777) != 0) {
            // Saved first, since removing the temporary file may change errno.
            int err = errno;
            removeTemp();
            return fail(
                DMError(kRoutine, nullptr, "chmod failed for %s : %s", tempPath, strerror(err)));
        }
        temp.reset();
        // Both names are in the same directory, so the rename stays on one file system and swaps
        // the patch for the result in one step.
        if (::renameat(dest.parentFd, tempName.c_str(), dest.parentFd, dest.name.c_str()) != 0) {
            int err = errno;
            removeTemp();
            return fail(DMError(kRoutine, nullptr, "rename of %s to %s failed: %s", tempPath,
                                dest.path, strerror(err)));
        }
        return true;
    }

    // Makes or reuses the destination directory, visits the children in order, then restores the
    // permissions. Two descriptors stay open per level, one for the source and one for the
    // destination, so a deep tree needs twice its depth in descriptors.
    bool visitDirectory(int srcParentFd, const std::string& srcName, const std::string& srcPath,
                        const std::string& relative, const Dest& dest, const struct stat& st,
                        bool matched, char kind, bool isRoot) {
        static constexpr const char* kRoutine = "hardlink_copy_hierarchy";
        // The subtree is passed over without being read. The manifest must not name paths below
        // it, since the walk would not meet them and the final check would fail.
        if (kind == '-' || kind == '+') {
            ZTLogDebug("Skipping directory %s", srcPath);
            return nextCommand();
        }
        mode_t mode = 0;
        FKErrorPtr inner;
        if (!makeAndCheckDestPath(dest, relative, &mode, &inner)) {
            return fail(
                DMError(kRoutine, inner, "Failed to make dest path for directory %s", srcPath));
        }
        // The owner's write bit is added while the contents are made: a source directory of 0555
        // is 0755 during the walk and goes back to 0555 at the end.
        const mode_t wanted = (st.st_mode & 07777) | 0200;
        if (mode != 0 && !S_ISDIR(mode)) {
            return fail(DMError(kRoutine, nullptr,
                                "Non-directory entity with mode 0%o exists at directory location "
                                "in dest path %s",
                                unsigned(mode), dest.path));
        }
        // An existing directory is reused, so the tree can be laid over one that already has
        // contents.
        if (mode == 0) {
            ZTLogDebug("Making directory %s", dest.path);
            if (::mkdirat(dest.parentFd, dest.name.c_str(), wanted) != 0) {
                return fail(DMError(kRoutine, nullptr, "mkdir of '%s' failed: %s", dest.path,
                                    strerror(errno)));
            }
        }
        Fd destDir(::openat(dest.parentFd, dest.name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (destDir.fd < 0) {
            FKErrorPtr cause = DMError("realpath_parent_no_symlink", nullptr,
                                       "realpath of '%s' failed at element '%s': %s", dest.path,
                                       dest.path, strerror(errno));
            return fail(
                DMError(kRoutine, cause, "Failed to make dest path for directory %s", srcPath));
        }
        // umask may have narrowed what mkdir gave; the directory must be writable for its
        // contents to be made.
        struct stat destStat;
        if (::fstat(destDir.fd, &destStat) == 0 && (destStat.st_mode & 07777) != wanted &&
            ::fchmod(destDir.fd, wanted) != 0) {
            return fail(DMError(kRoutine, nullptr,
                                "Failed to make destination directory \"%s\" writable: %s",
                                dest.path, strerror(errno)));
        }
        // Done before the children, because the next command may name one of them. Leaving it
        // until afterwards would let them pass unmatched.
        if (matched && !nextCommand()) return false;

        Fd srcDir(::openat(srcParentFd, srcName.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW)));
        if (srcDir.fd < 0) return walkError(srcPath, errno);
        // A directory on another file system than the root is created but not entered, so it stays
        // empty.
        if (st.st_dev == rootDevice) {
            std::vector<std::string> names;
            if (!listDirectory(srcDir.fd, names)) return walkError(srcPath, errno);
            // A directory's contents come right after it: the walk goes "a", "a/b", "a.txt".
            // Sorting whole paths by bytes would put "a.txt" before "a/b", because '.' (0x2E) is
            // below '/' (0x2F). A manifest in that order would stop matching.
            for (const auto& name : names) {
                // Children of the root get their bare name, without a leading slash, and paths in
                // the manifest must be written the same way.
                std::string childRelative = relative.empty() ? name : relative + "/" + name;
                Dest child{destDir.fd, name, dest.path + "/" + name};
                if (!visit(srcDir.fd, name, srcPath + "/" + name, childRelative, child, false)) {
                    return false;
                }
            }
        }
        // Post-order: the directory gets the source's own mode back.
        struct stat after;
        if (::fstat(destDir.fd, &after) == 0 && (after.st_mode & 07777) != (st.st_mode & 07777)) {
            ZTLogDebug("Setting final perms of %s to 0%o", dest.path, unsigned(st.st_mode & 07777));
            if (::fchmod(destDir.fd, st.st_mode & 07777) != 0) {
                return fail(DMError(kRoutine, nullptr, "chmod of '%s' failed: %s", dest.path,
                                    strerror(errno)));
            }
        } else {
            ZTLogDebug("Skipping post-traversal directory fixup for entity type 0%o at path %s",
                       unsigned(after.st_mode & S_IFMT), dest.path);
        }
        return true;
    }

    // Collects the names, without "." and "..", and sorts them into the walk's order, since
    // readdir gives them in no useful one. Names gathered before a failure may remain in the
    // vector.
    static bool listDirectory(int fd, std::vector<std::string>& names) {
        // closedir also closes the descriptor it was given, while the caller still needs its own
        // for visiting the children; hence the duplicate.
        int dupFd = ::dup(fd);
        if (dupFd < 0) return false;
        DIR* dir = ::fdopendir(dupFd);
        if (dir == nullptr) {
            ::close(dupFd);
            return false;
        }
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must start at zero.
        errno = 0;
        while (struct dirent* entry = ::readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            names.emplace_back(entry->d_name);
        }
        int err = errno;
        ::closedir(dir);
        if (err != 0) {
            errno = err;
            return false;
        }
        std::sort(names.begin(), names.end(), nameLess);
        return true;
    }
};

}  // namespace

// Entry point of the walk. With a manifest the destination must already exist, holding the patches
// for '^' entries; without one it may be missing, and its parent must exist. *totalSize is written
// only on success. A failure does not undo what was already made in the destination, so clearing
// that away is left to the caller.
bool hardlink_copy_hierarchy(const char* sourceRoot, const char* destinationRoot,
                             const char* manifestPath, const char* expectedShortVersion,
                             const char* expectedBuildVersion, const char* expectedInfoPlistHash,
                             const std::vector<std::string>* expectedSupportedDevices,
                             uint64_t* totalSize, FKErrorPtr* error) {
    static constexpr const char* kRoutine = "hardlink_copy_hierarchy";
    Applier applier;
    // Every return goes through here or follows success, so the caller's error is set exactly when
    // the result is false.
    auto finish = [&](bool ok) {
        if (!ok) setError(error, applier.error);
        return ok;
    };
    if (sourceRoot == nullptr || destinationRoot == nullptr) {
        applier.fail(DMError(kRoutine, nullptr, "fts_open of %s failed: %s",
                             sourceRoot ? sourceRoot : "(null)", strerror(EINVAL)));
        return finish(false);
    }
    struct stat rootStat;
    if (::stat(sourceRoot, &rootStat) != 0) {
        applier.fail(
            DMError(kRoutine, nullptr, "fts_open of %s failed: %s", sourceRoot, strerror(errno)));
        return finish(false);
    }
    applier.sourceRoot = sourceRoot;
    // Trailing slashes are dropped so that joined paths do not get double ones: "/src//" becomes
    // "/src", while "/" stays.
    while (applier.sourceRoot.size() > 1 && applier.sourceRoot.back() == '/') {
        applier.sourceRoot.pop_back();
    }

    char resolved[PATH_MAX];
    if (manifestPath) {
        // Resolves the whole path, so here the destination root may itself be reached through a
        // symbolic link. The branch without a manifest refuses a link as the last component.
        if (::realpath(destinationRoot, resolved) == nullptr) {
            int err = errno;
            applier.fail(DMError(kRoutine, nullptr, "realpath of '%s' failed at element '%s': %s",
                                 destinationRoot, resolved, strerror(err)));
            return finish(false);
        }
        ZTDeltaExpectations expected{expectedShortVersion, expectedBuildVersion,
                                     expectedInfoPlistHash, expectedSupportedDevices};
        FKErrorPtr inner;
        applier.manifest = open_delta_manifest(manifestPath, expected, &inner);
        if (!applier.manifest) {
            applier.fail(DMError(kRoutine, inner, "Failed to open manifest %s", manifestPath));
            return finish(false);
        }
        if (!read_next_manifest_command(*applier.manifest, applier.command, &inner)) {
            applier.fail(DMError(kRoutine, inner, "Failed to read first manifest command"));
            return finish(false);
        }
        // A manifest without commands starts with the end marker, so matching is off from the
        // beginning and the source is simply linked.
        applier.matching = applier.command.command != 'x';
    } else {
        if (strlen(destinationRoot) > kPathBuffer - 1) {
            applier.fail(DMError(kRoutine, nullptr, "Destination path was too long"));
            return finish(false);
        }
        // A private copy, because realpath_parent_no_symlink may cut a trailing slash from its
        // argument.
        char path[kPathBuffer];
        memcpy(path, destinationRoot, strlen(destinationRoot) + 1);
        mode_t mode = 0;
        FKErrorPtr inner;
        if (!realpath_parent_no_symlink(path, resolved, &mode, &inner)) {
            applier.fail(DMError(kRoutine, inner, "Failed to realpath parent of %s", path));
            return finish(false);
        }
        if (mode != 0 && !S_ISDIR(mode)) {
            applier.fail(DMError(kRoutine, nullptr, "Entity exists at %s but it's not a directory",
                                 resolved));
            return finish(false);
        }
    }
    applier.destRoot = resolved;
    // realpath can return up to PATH_MAX bytes, more than the walk's own path limit, so the
    // resolved length is checked again.
    if (applier.destRoot.size() > kPathBuffer - 1) {
        applier.fail(DMError(kRoutine, nullptr, "Destination path was too long"));
        return finish(false);
    }

    // The destination root below its parent's descriptor.
    std::string parent, name;
    // The path is absolute, so a slash is found: "/a/b" splits into "/a" and "b", and "/app" into
    // "/" and "app". For "/" the name comes out empty and becomes "." below.
    size_t slash = applier.destRoot.rfind('/');
    parent = slash == 0 ? "/" : applier.destRoot.substr(0, slash);
    name = applier.destRoot.substr(slash + 1);
    Fd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.fd < 0) {
        applier.fail(DMError(kRoutine, nullptr, "realpath of '%s' failed at element '%s': %s",
                             parent, parent, strerror(errno)));
        return finish(false);
    }
    if (name.empty()) name = ".";
    Applier::Dest root{parentFd.fd, name, applier.destRoot};
    if (!applier.visit(AT_FDCWD, applier.sourceRoot, applier.sourceRoot, "", root, true)) {
        return finish(false);
    }
    // A command whose path the walk did not meet stays current and blocks those after it, so a
    // wrong path or a wrong order ends here even though every visit succeeded.
    if (applier.manifest && applier.command.command != 'x') {
        applier.fail(DMError(kRoutine, nullptr,
                             "Got done processing bundle but there were still commands remaining "
                             "in manifest."));
        return finish(false);
    }
    if (totalSize) *totalSize = applier.total;
    return true;
}
