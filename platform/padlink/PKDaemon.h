// The base of a game-controller daemon: the frameworks look services up by protocol name through
// the daemon registered as fallback provider, and the analytics protocol they send through.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fundra/FKValue.h"
#include "relm/relm.h"

class _PKIPCRemoteProcess;

// Protocol names the frameworks look up.
inline constexpr const char* PKAnalyticsProtocol = "PKAnalytics";
inline constexpr const char* PKUserDefaultsProtocol = "PKUserDefaults";
inline constexpr const char* PKSSettingsStoreServiceProtocol = "PKSSettingsStoreService";

// Analytics as the frameworks send it.
class PKAnalytics {
  public:
    virtual ~PKAnalytics() = default;
    virtual void sendEvent(const std::string& name, const FKDictionary& payload) = 0;
    virtual void sendEvent(const std::string& name, const relm_object_t& payload) = 0;
    virtual bool sendEventWithPayloadBuilder(
        const std::string& name, std::function<std::optional<FKDictionary>()> builder) = 0;
    virtual bool sendEventWithRelmPayloadBuilder(const std::string& name,
                                                 std::function<relm_object_t()> builder) = 0;
};

class PKDaemon {
  public:
    virtual ~PKDaemon() = default;
    // The service object for a protocol name; the base class has none (null).
    virtual std::shared_ptr<void> serviceFor(const std::string& protocol,
                                             const std::shared_ptr<_PKIPCRemoteProcess>& client);
};

// Registers the daemon that answers service look-ups the frameworks cannot answer themselves
// (held weakly).
void PKLookupSetFallbackProvider(const std::shared_ptr<PKDaemon>& provider);
// A service look-up as the frameworks make it: the fallback provider's answer, or null.
std::shared_ptr<void> PKLookupService(const std::string& protocol,
                                      const std::shared_ptr<_PKIPCRemoteProcess>& client = nullptr);
