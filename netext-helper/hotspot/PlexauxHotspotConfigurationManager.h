// The hotspot handler (class id 9): apps with the hotspot entitlement add, remove and list the
// Wi-Fi networks they configure. Everything runs on the main queue. The owners file
// "/Library/Preferences/com.korvane.plexon.hotspot-configuration.plist" lists ("bundle-ids") the
// apps that added a lasting network, so their networks go when they are uninstalled.
#pragma once

#include <string>

#include "PlexauxDelegate.h"

inline constexpr const char* kHotspotOwnersPath =
    "/Library/Preferences/com.korvane.plexon.hotspot-configuration.plist";
inline constexpr const char* kHotspotEntitlement =
    "com.korvane.developer.networking.HotspotConfiguration";

class PlexauxHotspotConfigurationManager : public PlexauxDelegate {
  public:
    static const PlexauxDelegateClass& delegateClass();
    explicit PlexauxHotspotConfigurationManager(std::string bundleID)
        : bundleID_(std::move(bundleID)) {}

    void handleMessage(const relm_object_t& message) override;
    std::optional<std::string> name() const override { return bundleID_; }
    dispatch_queue_t handlerQueue() const override { return dispatch_get_main_queue(); }

  private:
    bool processHotspotRequest(const relm_object_t& message);
    bool addOrUpdate(const relm_object_t& message);
    bool remove(const relm_object_t& message);
    bool query(const relm_object_t& message);
    bool isSystemApp() const;

    std::string bundleID_;
};

// On the main queue: removes the app from the owners file and, when it was there, the Wi-Fi
// networks it added.
void removeHotspotNetworksForBundle(const std::string& bundleID);
