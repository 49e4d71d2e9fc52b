// The state of the device's cloud account as the container reports it.
#pragma once

#include <memory>
#include <string>

#include "cirrak/CRConstants.h"
#include "fundra/FKObject.h"

class CRAccountInfo final : public FKObject {
  public:
    CRAccountInfo(int64_t accountStatus, bool supportsDeviceToDeviceEncryption,
                  bool hasValidCredentials, std::string accountIdentity = {})
        : status_(accountStatus),
          d2d_(supportsDeviceToDeviceEncryption),
          credentials_(hasValidCredentials),
          identity_(std::move(accountIdentity)) {}

    int64_t accountStatus() const { return status_; }
    bool supportsDeviceToDeviceEncryption() const { return d2d_; }
    bool hasValidCredentials() const { return credentials_; }

    std::string className() const override { return "CRAccountInfo"; }
    // "<CRAccountInfo: accountStatus=Available, supportsDeviceToDeviceEncryption=YES,
    //  hasValidCredentials=YES>"
    std::string description() const override;
    // Equal when status, both flags and the account they describe are the same.
    bool isEqual(const FKObject& other) const override;

  private:
    int64_t status_;
    bool d2d_;
    bool credentials_;
    std::string identity_;  // the account's user record name; not described
};
using CRAccountInfoPtr = std::shared_ptr<const CRAccountInfo>;
