/*
 * Finds the application behind a process by going from audit token to process id, to executable
 * path, to the first registered application whose executable is the same file.
 */
#include "corvora/RGBundleRecord.h"

#include <climits>
#include <filesystem>

#include "fundra/DeviceRoot.h"
#include "libproc/ProcessPath.h"

namespace {

FKErrorPtr notFound(const std::string& why) {
    return FKError::errorWithDomain(kRGErrorDomain, 1, {{"NSDebugDescription", FKValue(why)}});
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Compares the files themselves rather than the text of the paths, so a symbolic link matches
    // its target. A path that can't be resolved sets ec and counts as different instead of
    // throwing.
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

std::shared_ptr<RGBundleRecord> RGBundleRecord::bundleRecordForAuditToken(const uint32_t token[8],
                                                                          FKErrorPtr* error) {
    char path[PATH_MAX] = {0};
    int pid = int(token[5]);
    if (pid <= 0 || proc_pidpath(pid, path, sizeof path) <= 0) {
        if (error) *error = notFound("no such process");
        return nullptr;
    }
    for (const auto& app : RGApplicationRecord::allApplications()) {
        std::string executable = app->executablePath();
        if (executable.empty() || app->isPlaceholder()) continue;
        // The fact is tried first as a real path, then as one below the device root.
        if (sameFile(path, executable) || sameFile(path, FKDevicePath(executable)))
            return std::make_shared<RGBundleRecord>(app);
    }
    if (error) *error = notFound("no bundle record for the executable");
    return nullptr;
}

std::optional<std::string> RGBundleRecord::SDKVersion() const {
    return application_->sdkVersion();
}
