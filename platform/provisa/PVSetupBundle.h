// One home user to set a media service up for: the home and the home user, both UUIDs. A secure
// keyed-archive value class; an archive without either identifier does not decode.
#pragma once

#include <memory>
#include <string>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"
#include "fundra/FKUUID.h"

class PVSetupBundle final : public FKObject {
  public:
    static constexpr const char* kClassName = "PVSetupBundle";

    // initWithHomeID:homeUserID:
    PVSetupBundle(FKUUID homeID, FKUUID homeUserID) : homeID_(homeID), homeUserID_(homeUserID) {}

    const FKUUID& homeID() const { return homeID_; }
    const FKUUID& homeUserID() const { return homeUserID_; }

    std::string className() const override { return kClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<PVSetupBundle> initWithCoder(FKDecoder& decoder);

  private:
    FKUUID homeID_, homeUserID_;
};
