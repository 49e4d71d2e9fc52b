// The Wi-Fi information handler (class id 10): the SSID and BSSID of the current Wi-Fi network
// for apps that may know them, a placeholder for older apps that may not, and result 1 for the
// rest. It accepts every connection and decides per request.
#pragma once

#include <memory>
#include <string>

#include "PlexauxDelegate.h"

class PlexauxWiFiInfoManager : public PlexauxDelegate,
                               public std::enable_shared_from_this<PlexauxWiFiInfoManager> {
  public:
    static const PlexauxDelegateClass& delegateClass();
    PlexauxWiFiInfoManager(relm_connection_t connection, std::string bundleID);
    ~PlexauxWiFiInfoManager() override;
    void handleMessage(const relm_object_t& message) override;
    dispatch_queue_t handlerQueue() const override { return queue_; }

    // The state of one request, from its arrival until its answer. Each request has its own, so
    // a request that waits for the configuration store never sees the next one's network.
    struct Request;

  private:
    void answerAfterConfigurationCheck(const std::shared_ptr<Request>& request, bool found);
    void sendWiFiInfo(const std::shared_ptr<Request>& request);
    void sendWiFiResult(const std::shared_ptr<Request>& request, int64_t code);

    relm_connection_t connection_;
    std::string bundleID_;
    dispatch_queue_t queue_;
};
