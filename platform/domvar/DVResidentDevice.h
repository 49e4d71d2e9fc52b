// A resident device of a home: a home hub that runs the home's automations and serves its
// accessories, with its status bits and whether it is this device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fundra/FKUUID.h"

class DVResidentDevice {
  public:
    DVResidentDevice(FKUUID id, uint64_t status, bool current)
        : id_(id), status_(status), current_(current) {}
    const FKUUID& uniqueIdentifier() const { return id_; }
    uint64_t status() const { return status_; }
    bool isCurrentDevice() const { return current_; }
    std::string description() const;

  private:
    FKUUID id_;
    uint64_t status_;
    bool current_;
};
