// The push service's files beside the cloud file ("<cloud file>.d/push/"):
//
//   devices/<device>.plist   one registration per device: account, environment, enabled topics
//                            and the device's public token (binary property list, 0600)
//   spool/<device>/*.msg     messages waiting for the device, one per file, written to a
//                            temporary name and renamed into place; a connection takes them in
//                            name order. At most kMaxSpooledMessages wait; the oldest go first.
//
// Device names are one checked path component (CRIsValidPathComponent). Files read back are
// outside input: sizes and counts are bounded and a malformed file is skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fundra/FKValue.h"

struct KPNRegistration {
    std::string device;
    std::string account;
    std::string environment;
    std::vector<std::string> topics;
    FKData publicToken;
};

struct KPNSpoolMessage {
    std::string topic;
    FKDictionary userInfo;
};

class KPNSpool {
  public:
    static constexpr size_t kMaxSpooledMessages = 64;
    static constexpr size_t kMaxMessageBytes = 64 * 1024;

    explicit KPNSpool(std::string directory) : dir_(std::move(directory)) {}
    // The spool directory of a cloud file.
    static KPNSpool forCloudFile(const std::string& cloudFile);
    const std::string& directory() const { return dir_; }

    bool registerDevice(const KPNRegistration& registration) const;
    // The registration of a device (nothing when none or unreadable).
    std::optional<KPNRegistration> registration(const std::string& device) const;
    std::vector<KPNRegistration> registrations() const;

    // Leaves a message for the device (registered or not).
    bool deliver(const std::string& device, const KPNSpoolMessage& message) const;
    std::string spoolDirectory(const std::string& device) const;
    // Takes (reads and removes) every waiting message of the device, oldest first.
    std::vector<KPNSpoolMessage> takeMessages(const std::string& device) const;

    static FKData encode(const KPNSpoolMessage& message);
    // Nothing for malformed or oversized data.
    static std::optional<KPNSpoolMessage> decode(const FKData& data);

  private:
    std::string dir_;
};
