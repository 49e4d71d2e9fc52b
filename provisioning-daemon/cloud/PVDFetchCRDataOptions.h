// Options of the record layer's cloud operations: whether a missing zone of a home user is made,
// and whether the operation runs at user-initiated quality of service (25) instead of utility
// (17). A fresh object has both NO; absent options read the same.
#pragma once

#include <memory>
#include <string>

class PVDFetchCRDataOptions {
  public:
    bool createNewZoneIfMissing() const { return createNewZoneIfMissing_; }
    void setCreateNewZoneIfMissing(bool v) { createNewZoneIfMissing_ = v; }
    bool userInitiatedRequest() const { return userInitiatedRequest_; }
    void setUserInitiatedRequest(bool v) { userInitiatedRequest_ = v; }

    std::shared_ptr<PVDFetchCRDataOptions> copy() const {
        return std::make_shared<PVDFetchCRDataOptions>(*this);
    }
    // "<PVDFetchCRDataOptions: createNewZoneIfMissing: NO userInitiatedRequest: NO>"
    std::string description() const;

    // Options with the two flags set as given.
    static std::shared_ptr<PVDFetchCRDataOptions> make(bool createNewZoneIfMissing,
                                                       bool userInitiatedRequest);

  private:
    bool createNewZoneIfMissing_ = false;
    bool userInitiatedRequest_ = false;
};
using PVDFetchCRDataOptionsPtr = std::shared_ptr<const PVDFetchCRDataOptions>;
