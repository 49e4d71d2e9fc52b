// The drop-in core service and the drop-in feature flags. The service's companion-link client
// is not modelled: its activation answers from the device root's drop-in configuration.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKObject.h"

class HRHomeManager;

// The device-link service type of the drop-in service.
inline constexpr const char* kVisitraCoreKinlinkServiceType = "com.korvane.visitra.dropin";
// Errors of activation.
inline constexpr const char* kVisitraCoreErrorDomain = "VisitraCoreErrorDomain";

// A feature flag of the drop-in framework, read from "/etc/visitra/visitra.json" below the
// device root ({"features": {"server": true}}); a missing file or member means off.
class VisitraFeatureFlag {
  public:
    static VisitraFeatureFlag server() { return VisitraFeatureFlag("server"); }
    const std::string& name() const { return name_; }
    bool isEnabled() const;

  private:
    explicit VisitraFeatureFlag(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

class VisitraCoreService final : public FKObject {
  public:
    explicit VisitraCoreService(std::shared_ptr<HRHomeManager> homeManagerProvider);

    // Activates the companion-link client; the completion gets the activation's error or none
    // ("activationError": {"code": n, "description": "..."} in the configuration fails it with
    // that code of VisitraCoreErrorDomain). Called once, on a global queue.
    void activateCompanionLinkClient(std::function<void(FKErrorPtr)> completionHandler);

    std::string className() const override { return "VisitraCoreService"; }
    std::string description() const override;

  private:
    std::shared_ptr<HRHomeManager> homeManager_;
};
