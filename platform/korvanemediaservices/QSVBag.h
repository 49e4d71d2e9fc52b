// The server configuration bag: typed values of one profile and version, read synchronously.
//
// The values of a profile come from the property list "/var/db/korvanemediaservices/bags/
// <profile>-<version>.plist" below the device root (a dictionary of keys). A missing file, key
// or a value of another kind gives no value and an error. Every read is journaled in
// "/var/db/korvanemediaservices/reads.log" ("<profile> <version> <key>" a line) for tests.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

inline constexpr const char* QSVBagErrorDomain = "QSVBagErrorDomain";
enum : int64_t {
    QSVBagErrorNoBag = 1,       // the profile has no bag
    QSVBagErrorNoValue = 2,     // the key is absent
    QSVBagErrorWrongKind = 3,   // the value is of another kind
    QSVBagErrorBadProfile = 4,  // the profile or version cannot name a bag
};

class QSVProcessInfo {
  public:
    static std::shared_ptr<QSVProcessInfo> initWithBundleIdentifier(const std::string& bundleID);
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::string& executableName() const { return executableName_; }
    void setExecutableName(const std::string& name) { executableName_ = name; }

  private:
    std::string bundleIdentifier_;
    std::string executableName_;
};

class QSVEphemeralDefaults {
  public:
    static void setPreferEphemeralURLSessions(bool prefer);
    static bool preferEphemeralURLSessions();
};

// A value to be fetched.
class QSVBagValue {
  public:
    // The value, or nothing with the error.
    FKValue valueWithError(FKErrorPtr* error) const;

  private:
    friend class QSVBag;
    enum class Kind { Bool, Integer };
    QSVBagValue(std::string profile, std::string version, std::string key, Kind kind)
        : profile_(std::move(profile)),
          version_(std::move(version)),
          key_(std::move(key)),
          kind_(kind) {}
    std::string profile_, version_, key_;
    Kind kind_;
};

class QSVBag {
  public:
    static std::shared_ptr<QSVBag> bagForProfile(
        const std::string& profile, const std::string& profileVersion,
        const std::shared_ptr<QSVProcessInfo>& processInfo);
    std::shared_ptr<QSVBagValue> boolForKey(const std::string& key) const;
    std::shared_ptr<QSVBagValue> integerForKey(const std::string& key) const;
    const std::shared_ptr<QSVProcessInfo>& processInfo() const { return processInfo_; }

  private:
    std::string profile_, version_;
    std::shared_ptr<QSVProcessInfo> processInfo_;
};

// A consumer class names its profile and version.
class QSVBagConsumer {
  public:
    virtual ~QSVBagConsumer() = default;
};
