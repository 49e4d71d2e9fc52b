// Records of the application registry. The registry is the property list
// "/var/db/corvora/applications.plist" below the device root: a dictionary from bundle identifier
// to a dictionary of the application's facts ("isPlaceholder", a boolean).
#pragma once

#include <memory>
#include <string>

#include "fundra/FKError.h"

class RGApplicationRecord {
  public:
    // The record of the installed application; nothing with an error when the registry has no
    // such application, or only a placeholder for it and placeholders are not allowed. Blocks
    // until the registry answers.
    static std::shared_ptr<RGApplicationRecord> initWithBundleIdentifier(
        const std::string& bundleIdentifier, bool allowPlaceholder, FKErrorPtr* error);

    RGApplicationRecord(std::string bundleIdentifier, bool isPlaceholder)
        : bundleIdentifier_(std::move(bundleIdentifier)), isPlaceholder_(isPlaceholder) {}

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    bool isPlaceholder() const { return isPlaceholder_; }

  private:
    std::string bundleIdentifier_;
    bool isPlaceholder_;
};
