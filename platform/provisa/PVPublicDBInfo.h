// One entry of the public service catalogue: a media service that can be set up on the device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"

// Holds a catalogue entry whose service name and service ID are settled at construction, while the
// remaining details are added one at a time through setters. The factory refuses an empty name or
// ID; the constructor does not. Entries travel through keyed archives by encodeWithCoder and
// initWithCoder.
class PVPublicDBInfo final : public FKObject {
  public:
    // className() returns this text, and ProvisaConstants.h gives the same text for
    // kPVPublicDBInfoClassName, so a change to one has to be made to the other.
    static constexpr const char* kClassName = "PVPublicDBInfo";

    // initWithServiceName:serviceID: — nothing when either is empty.
    static std::shared_ptr<PVPublicDBInfo> initWithServiceName(std::string serviceName,
                                                               std::string serviceID);

    const std::string& serviceName() const { return serviceName_; }
    const std::string& serviceID() const { return serviceID_; }
    const std::string& recordName() const { return recordName_; }
    void setRecordName(std::string v) { recordName_ = std::move(v); }
    const std::string& serviceType() const { return serviceType_; }
    void setServiceType(std::string v) { serviceType_ = std::move(v); }
    const std::vector<std::string>& bundleIDS() const { return bundleIDS_; }
    // Replaces the whole list; to add one identifier, copy bundleIDS(), append to the copy and set
    // it back.
    void setBundleIDS(std::vector<std::string> v) { bundleIDS_ = std::move(v); }
    const std::string& serviceIconPath() const { return serviceIconPath_; }
    void setServiceIconPath(std::string v) { serviceIconPath_ = std::move(v); }
    const std::string& configurationPublicKey() const { return configurationPublicKey_; }
    void setConfigurationPublicKey(std::string v) { configurationPublicKey_ = std::move(v); }

    std::string className() const override { return kClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PVPublicDBInfo> initWithCoder(FKDecoder& decoder);

    // Takes both strings as they come, so code that constructs directly must itself make sure
    // neither is empty.
    PVPublicDBInfo(std::string serviceName, std::string serviceID)
        : serviceName_(std::move(serviceName)), serviceID_(std::move(serviceID)) {}

  private:
    std::string serviceName_, serviceID_, recordName_, serviceType_;
    std::vector<std::string> bundleIDS_;
    std::string serviceIconPath_, configurationPublicKey_;
};
