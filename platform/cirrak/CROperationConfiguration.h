// Per-operation settings: quality of service, network attribution, time-out and the scheduled
// background activity an operation runs for (an activity that must stop or defer answers
// CRErrorDomain 130 or 131).
#pragma once

#include <memory>
#include <string>

#include "relm/relm.h"

class CROperationConfiguration final {
  public:
    // -1 leaves the operation's own quality of service.
    int64_t qualityOfService() const { return qos_; }
    void setQualityOfService(int64_t qos) { qos_ = qos; }
    bool allowsCellularAccess() const { return cellular_; }
    void setAllowsCellularAccess(bool value) { cellular_ = value; }
    double timeoutIntervalForRequest() const { return timeout_; }
    void setTimeoutIntervalForRequest(double seconds) { timeout_ = seconds; }
    const std::string& applicationBundleIdentifierOverrideForNetworkAttribution() const {
        return attribution_;
    }
    void setApplicationBundleIdentifierOverrideForNetworkAttribution(std::string id) {
        attribution_ = std::move(id);
    }
    const relm_activity_t& relmActivity() const { return activity_; }
    void setRelmActivity(relm_activity_t activity) { activity_ = std::move(activity); }

  private:
    int64_t qos_ = -1;
    bool cellular_ = true;
    double timeout_ = 60.0;
    std::string attribution_;
    relm_activity_t activity_;
};
using CROperationConfigurationPtr = std::shared_ptr<CROperationConfiguration>;
