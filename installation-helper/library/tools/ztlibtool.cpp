// ztlibtool: drives the installation library from the command line.
//
//     ztlibtool patch <old> <patch> <new>
//     ztlibtool hardlink-copy <src> <dst> [--manifest M] [--short-version V]
//                             [--build-version B] [--hash H] [--device D]...
//
// Exit status 0 on success, 1 on failure; hardlink-copy prints the total size, and on failure
// the error descriptions (outer first) on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BinaryPatcher.h"
#include "DeltaManifest.h"

namespace {

// Returns the failure status, so a caller can print the help and leave in one statement.
int usage() {
    fprintf(stderr,
            "usage: ztlibtool patch <old> <patch> <new>\n"
            "       ztlibtool hardlink-copy <src> <dst> [--manifest M] [--short-version V]\n"
            "                 [--build-version B] [--hash H] [--device D]...\n");
    return 1;
}

int runPatch(int argc, char** argv) {
    // Program name, command and three paths make five arguments.
    if (argc != 5) return usage();
    // The new file is emptied before patching starts, so its old content is lost even if the patch
    // then fails. O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int out = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        fprintf(stderr, "open(%s): %s\n", argv[4], strerror(errno));
        return 1;
    }
    int result = patch_file(argv[2], argv[3], out);
    // A write error may surface only at close, so a failing close turns a successful patch into a
    // failure.
    if (::close(out) != 0) result = -1;
    return result == 0 ? 0 : 1;
}

int runHardlinkCopy(int argc, char** argv) {
    if (argc < 4) return usage();
    const char* manifest = nullptr;
    const char* shortVersion = nullptr;
    const char* buildVersion = nullptr;
    std::string hash;
    // Kept apart from the text so that an option given with an empty value still differs from one
    // not given, which is passed on as null.
    bool haveHash = false;
    std::vector<std::string> devices;
    bool haveDevices = false;
    for (int i = 4; i < argc; ++i) {
        std::string option = argv[i];
        // Each option takes a value, so a name in last place is a usage error, known or not.
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (option == "--manifest") {
            manifest = value;
        } else if (option == "--short-version") {
            shortVersion = value;
        } else if (option == "--build-version") {
            buildVersion = value;
        } else if (option == "--hash") {
            hash = value;
            haveHash = true;
        } else if (option == "--device") {
            devices.emplace_back(value);
            haveDevices = true;
        } else {
            return usage();
        }
    }
    // The zeroed last byte keeps the text terminated, since strncpy adds no null when it copies 64
    // characters. A longer hash is cut to 64.
    char hashBuffer[65] = {};
    if (haveHash) strncpy(hashBuffer, hash.c_str(), 64);
    uint64_t size = 0;
    FKErrorPtr error;
    if (!hardlink_copy_hierarchy(argv[2], argv[3], manifest, shortVersion, buildVersion,
                                 haveHash ? hashBuffer : nullptr, haveDevices ? &devices : nullptr,
                                 &size, &error)) {
        for (FKErrorPtr e = error; e; e = e->underlyingError()) {
            fprintf(stderr, "%s\n", e->localizedDescription().c_str());
        }
        return 1;
    }
    printf("%llu\n", static_cast<unsigned long long>(size));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "patch") return runPatch(argc, argv);
    if (command == "hardlink-copy") return runHardlinkCopy(argc, argv);
    return usage();
}
