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

    std::string className() const override;
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    static std::shared_ptr<MediaService> initWithCoder(FKDecoder& decoder);

  private:
    FKUUID serviceID_;
};
