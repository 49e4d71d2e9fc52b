// Base of the cloud operations. An operation is configured, then handed to a database (or
// container) with addOperation; it runs later as one block of the global queue of its quality of
// service, and calls its callbacks from there, in order, never inside addOperation and never under
// a lock of the framework. A callback that blocks holds up only its own operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cirrak/CROperationConfiguration.h"

namespace cirrak {
struct OperationContext;
struct CallDescription;
struct OperationRunner;
}  // namespace cirrak

class CROperation : public std::enable_shared_from_this<CROperation> {
  public:
    virtual ~CROperation() = default;

    // 17 utility, 25 user-initiated, 33 user-interactive, 9 background, -1 default (21).
    int64_t qualityOfService() const { return qos_; }
    void setQualityOfService(int64_t qos) { qos_ = qos; }
    const CROperationConfigurationPtr& configuration() const { return configuration_; }
    void setConfiguration(CROperationConfigurationPtr configuration) {
        configuration_ = std::move(configuration);
    }
    const std::string& operationID() const { return operationID_; }

    // The kind of the operation as fault rules and the journal name it ("fetchRecordZones",
    // "modifyRecordZones", "fetchRecords", "modifyRecords", "fetchDatabaseChanges",
    // "fetchRecordZoneChanges", "fetchSubscriptions", "modifySubscriptions", "acceptShares",
    // "fetchShareMetadata").
    virtual const char* kind() const = 0;

  protected:
    CROperation();
    friend struct cirrak::OperationRunner;
    virtual void describe(cirrak::CallDescription& call) const = 0;
    // Does the work and calls the callbacks; runs on the operation's queue.
    virtual void perform(cirrak::OperationContext& context) = 0;

  private:
    int64_t qos_ = -1;
    CROperationConfigurationPtr configuration_;
    std::string operationID_;
};
using CROperationPtr = std::shared_ptr<CROperation>;

// An operation of one database.
class CRDatabaseOperation : public CROperation {};
