// One entry of the provisioning daemon's local record cache: a service record of one home user.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"
#include "fundra/FKUUID.h"
#include "provisa/MediaService.h"

// Ties a shared, read-only media service to the home and home user it was created for, all three
// fixed at construction. Three record strings start empty and are filled in later through setters.
// encodeWithCoder and initWithCoder carry the entry through a keyed archive.
class PVDDefaultsInfo final : public FKObject {
  public:
    // Nothing when no service is given.
    static std::shared_ptr<PVDDefaultsInfo> initWithService(
        std::shared_ptr<const MediaService> service, FKUUID homeID, FKUUID homeUserID);

    const std::shared_ptr<const MediaService>& service() const { return service_; }
    const FKUUID& homeID() const { return homeID_; }
    const FKUUID& homeUserID() const { return homeUserID_; }

    const std::string& recordName() const { return recordName_; }
    void setRecordName(std::string v) { recordName_ = std::move(v); }
    const std::string& recordType() const { return recordType_; }
    void setRecordType(std::string v) { recordType_ = std::move(v); }
    const std::string& recordZoneName() const { return recordZoneName_; }
    void setRecordZoneName(std::string v) { recordZoneName_ = std::move(v); }

    std::string className() const override;
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PVDDefaultsInfo> initWithCoder(FKDecoder& decoder);

    // Stores the service without testing it, so a null pointer passed here is kept. Callers that
    // may hold no service should go through initWithService, which answers nothing instead.
    PVDDefaultsInfo(std::shared_ptr<const MediaService> service, FKUUID homeID, FKUUID homeUserID)
        : service_(std::move(service)), homeID_(homeID), homeUserID_(homeUserID) {}

  private:
    std::shared_ptr<const MediaService> service_;
    FKUUID homeID_;
    FKUUID homeUserID_;
    // No constructor argument covers this string or the two below, so a new entry has them empty
    // until the setters run.
    std::string recordName_;
    std::string recordType_;
    std::string recordZoneName_;
};
