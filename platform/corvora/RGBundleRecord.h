// The registry's record of whatever bundle a process runs from: found by the process's
// executable (the kernel's path of the process named by an audit token) among the registered
// applications' "executablePath" facts (a real path, or a platform path below the device root).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "corvora/RGApplicationRecord.h"
#include "fundra/FKError.h"

inline constexpr const char* kRGErrorDomain = "RGErrorDomain";

class RGBundleRecord {
  public:
    // token: the eight words of an audit token, the process id in word 5. Nothing with an error
    // when the process is gone or no registered application runs that executable.
    static std::shared_ptr<RGBundleRecord> bundleRecordForAuditToken(const uint32_t token[8],
                                                                     FKErrorPtr* error);

    explicit RGBundleRecord(std::shared_ptr<RGApplicationRecord> application)
        : application_(std::move(application)) {}
    const std::string& bundleIdentifier() const { return application_->bundleIdentifier(); }
    // The SDK the bundle was built with ("SDKVersion" fact, e.g. "12.0"); nothing without one.
    std::optional<std::string> SDKVersion() const;

  private:
    std::shared_ptr<RGApplicationRecord> application_;
};
