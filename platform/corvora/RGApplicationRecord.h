// Records of the application registry. The registry is the property list
// "/var/db/corvora/applications.plist" below the device root: a dictionary from bundle identifier
// to a dictionary of the application's facts:
//
//   "isPlaceholder" (boolean), "isInstalled" (boolean, true when absent), "entitlements"
//   (dictionary), "infoDictionary" (dictionary), "teamIdentifier" (string),
//   "shortVersionString" (string), "displayName" (string), "type" ("System" or "User"),
//   "bundlePath" (string), "executablePath" (string), "imageUUIDs" (array of UUIDs, as UUID
//   values or their text), "isWatchApp" (boolean), "appGroups" (array of strings), "plugins"
//   (array of dictionaries of the same facts, each with its "bundleIdentifier"), "SDKVersion"
//   (string) and "privacyTrackingDomains" (array of strings).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"
#include "fundra/FKValue.h"

class RGApplicationRecord {
  public:
    // The record of the application; nothing with an error when the registry has no such
    // application, or only a placeholder for it and placeholders are not allowed. Blocks until
    // the registry answers.
    static std::shared_ptr<RGApplicationRecord> initWithBundleIdentifier(
        const std::string& bundleIdentifier, bool allowPlaceholder, FKErrorPtr* error);
    // Every registered application, placeholders included, in identifier order.
    static std::vector<std::shared_ptr<RGApplicationRecord>> allApplications();

    RGApplicationRecord(std::string bundleIdentifier, FKValue facts);

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    bool isPlaceholder() const;
    // The application state's installed flag.
    bool isInstalled() const;
    const FKValue& entitlements() const { return entitlements_; }
    FKValue entitlementValueForKey(const std::string& key) const;
    const FKValue& infoDictionary() const { return infoDictionary_; }
    std::string teamIdentifier() const;
    std::string shortVersionString() const;
    std::string localizedName() const;
    std::string type() const;
    std::string bundlePath() const;
    std::string executablePath() const;
    std::vector<FKUUID> imageUUIDs() const;
    bool isWatchApp() const;
    std::vector<std::string> appGroups() const;
    std::vector<std::shared_ptr<RGApplicationRecord>> plugins() const;
    // The SDK version the app was built with; nothing without one.
    std::optional<std::string> sdkVersion() const;
    // The tracking domains the app declares, in order (string elements only); nothing when the
    // record has no such list.
    std::optional<std::vector<std::string>> privacyTrackingDomains() const;

  private:
    std::string stringFact(const char* key) const;

    std::string bundleIdentifier_;
    FKValue facts_;
    FKValue entitlements_;
    FKValue infoDictionary_;
};

// The older proxy view of an application record.
class RGApplicationProxy {
  public:
    // The proxy of a registered, installed application (placeholders included); null otherwise.
    static std::shared_ptr<RGApplicationProxy> applicationProxyForIdentifier(
        const std::string& bundleIdentifier);

    explicit RGApplicationProxy(std::shared_ptr<RGApplicationRecord> record)
        : record_(std::move(record)) {}
    const std::string& bundleIdentifier() const { return record_->bundleIdentifier(); }
    std::string shortVersionString() const { return record_->shortVersionString(); }
    std::string teamID() const { return record_->teamIdentifier(); }
    const std::shared_ptr<RGApplicationRecord>& record() const { return record_; }

  private:
    std::shared_ptr<RGApplicationRecord> record_;
};
