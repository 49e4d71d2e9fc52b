// Managed configuration: the configuration profiles installed on the device, each with its
// payloads; defaults payloads carry a dictionary of preference values per domain. The installed
// profiles live in one property-list file below the device root,
// "/var/db/policor/profiles.plist": an array of profile dictionaries
//
//   { "identifier": "com.example.profile",
//     "payloads": [ { "type": "defaults",
//                     "domains": { "<domain>": { <key>: <value>, ... } } },
//                   { "type": "<other kind>" } ] }
//
// Changing the file (policorctl install / remove) posts the system notification
// "com.korvane.policor.profileListChanged"; every process's connection then tells its observers.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fundra/DeviceRoot.h"
#include "fundra/FKError.h"
#include "fundra/FKValue.h"

class PQPayload {
  public:
    virtual ~PQPayload() = default;
    const std::string& type() const { return type_; }

  protected:
    explicit PQPayload(std::string type) : type_(std::move(type)) {}

  private:
    std::string type_;
};

class PQDefaultsPayload final : public PQPayload {
  public:
    explicit PQDefaultsPayload(FKDictionary domains)
        : PQPayload("defaults"), domains_(std::move(domains)) {}
    std::vector<std::string> domains() const;
    std::optional<FKDictionary> defaultsForDomain(const std::string& domain) const;

  private:
    FKDictionary domains_;
};

class PQOtherPayload final : public PQPayload {
  public:
    explicit PQOtherPayload(std::string type) : PQPayload(std::move(type)) {}
};

class PQProfile {
  public:
    PQProfile(std::string identifier, std::vector<std::shared_ptr<PQPayload>> payloads)
        : identifier_(std::move(identifier)), payloads_(std::move(payloads)) {}
    const std::string& identifier() const { return identifier_; }
    const std::vector<std::shared_ptr<PQPayload>>& payloads() const { return payloads_; }

  private:
    std::string identifier_;
    std::vector<std::shared_ptr<PQPayload>> payloads_;
};

class PQProfileConnection;

class PQProfileConnectionObserver {
  public:
    virtual ~PQProfileConnectionObserver() = default;
    // profileConnectionDidReceiveProfileListChangedNotification:userInfo:
    virtual void profileConnectionDidReceiveProfileListChangedNotification(
        const std::shared_ptr<PQProfileConnection>& connection, const FKDictionary& userInfo) = 0;
};

// Bounds of the profile file.
inline constexpr size_t kPQMaxProfileFileBytes = 1u << 20;
inline constexpr size_t kPQMaxProfiles = 256;
inline constexpr size_t kPQMaxPayloadsPerProfile = 64;

// The profiles of a profile file's contents; nothing with an error when it is malformed.
std::optional<std::vector<std::shared_ptr<PQProfile>>> PQParseProfileList(const void* bytes,
                                                                          size_t length,
                                                                          FKErrorPtr* error);
// One profile from its dictionary (what policorctl installs).
std::shared_ptr<PQProfile> PQProfileFromDictionary(const FKValue& dictionary, FKErrorPtr* error);

class PQProfileConnection : public std::enable_shared_from_this<PQProfileConnection> {
  public:
    static std::shared_ptr<PQProfileConnection> sharedConnection();
    // The notification posted after every change of the profile file.
    static const char* profileListChangedNotificationName();
    // The file below the device root.
    static std::string profileListPath();

    // Observers are held weakly and told on the connection's own queue.
    void registerObserver(std::weak_ptr<PQProfileConnectionObserver> observer);
    void unregisterObserver(const PQProfileConnectionObserver* observer);
    // The installed profiles (the filter flags are accepted; every installed profile matches).
    // A malformed file answers none, logged.
    std::vector<std::shared_ptr<PQProfile>> installedProfilesWithFilterFlags(int flags) const;

    // Installs or replaces (by identifier) / removes a profile and posts the notification.
    static bool installProfile(const FKValue& dictionary, FKErrorPtr* error);
    static bool removeProfileWithIdentifier(const std::string& identifier, FKErrorPtr* error);

    // Whether the device is supervised: "Supervised" true in "/var/db/policor/supervision.plist"
    // below the device root.
    bool isSupervised() const;

    // Tells the observers now (the notification's handler; tests).
    void notifyObservers();

  private:
    PQProfileConnection() = default;
    void startWatching();
    mutable std::mutex mu_;
    std::vector<std::weak_ptr<PQProfileConnectionObserver>> observers_;
    int token_ = -1;
    std::string root_;
};

extern const char* const PQErrorDomain;  // "PQErrorDomain"
