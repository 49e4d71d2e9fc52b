// A media service of another provider, as the set-up framework describes it.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"
#include "fundra/FKUUID.h"

class MediaService final : public FKObject {
  public:
    explicit MediaService(FKUUID serviceID) : serviceID_(serviceID) {}

    const FKUUID& serviceID() const { return serviceID_; }

    // What the playback daemon reads of a service.
    const std::string& serviceName() const { return serviceName_; }
    void setServiceName(std::string v) { serviceName_ = std::move(v); }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    void setBundleIdentifier(std::string v) { bundleIdentifier_ = std::move(v); }
    bool updateListeningHistoryEnabled() const { return updateListeningHistoryEnabled_; }
    void setUpdateListeningHistoryEnabled(bool v) { updateListeningHistoryEnabled_ = v; }

    std::string className() const override;
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<MediaService> initWithCoder(FKDecoder& decoder);

  private:
    FKUUID serviceID_;
    std::string serviceName_;
    std::string bundleIdentifier_;
    bool updateListeningHistoryEnabled_ = false;
};
