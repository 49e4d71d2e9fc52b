// Reports the records of zones that changed or were deleted since each zone's token (no token:
// every record), then each zone's new token.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "cirrak/CROperation.h"
#include "cirrak/CRRecord.h"
#include "cirrak/CRServerChangeToken.h"
#include "fundra/FKError.h"

// Holds the token from which the changes of one zone are reported; null asks for all its records.
class CRFetchRecordZoneChangesConfiguration final {
  public:
    const CRServerChangeTokenPtr& previousServerChangeToken() const { return previous_; }
    void setPreviousServerChangeToken(CRServerChangeTokenPtr token) {
        previous_ = std::move(token);
    }

  private:
    CRServerChangeTokenPtr previous_;
};
using CRFetchRecordZoneChangesConfigurationPtr =
    std::shared_ptr<CRFetchRecordZoneChangesConfiguration>;

// Fetches the changes of several zones, each from its own token. For each zone perform calls the
// changed block per record, the deleted block per deletion and then the zone block once, with the
// new token or the error; the completion block comes last. Unset blocks are skipped.
class CRFetchRecordZoneChangesOperation final : public CRDatabaseOperation {
  public:
    using RecordChanged = std::function<void(const CRRecordID&, CRRecordPtr, FKErrorPtr)>;
    using RecordDeleted = std::function<void(const CRRecordID&, const std::string& recordType)>;
    using ZoneCompletion =
        std::function<void(const CRRecordZoneID&, CRServerChangeTokenPtr,
                           const FKData& clientChangeTokenData, bool moreComing, FKErrorPtr)>;
    using Completion = std::function<void(FKErrorPtr)>;

    // The map may leave zones out or hold null entries; such a zone is fetched without a token.
    CRFetchRecordZoneChangesOperation(
        std::vector<CRRecordZoneID> recordZoneIDs,
        std::map<CRRecordZoneID, CRFetchRecordZoneChangesConfigurationPtr>
            configurationsByRecordZoneID = {})
        : zones_(std::move(recordZoneIDs)),
          configurations_(std::move(configurationsByRecordZoneID)) {}

    const std::vector<CRRecordZoneID>& recordZoneIDs() const { return zones_; }
    void setRecordWasChangedBlock(RecordChanged block) { changed_ = std::move(block); }
    void setRecordWithIDWasDeletedBlock(RecordDeleted block) { deleted_ = std::move(block); }
    void setRecordZoneFetchCompletionBlock(ZoneCompletion block) { zoneDone_ = std::move(block); }
    void setFetchRecordZoneChangesCompletionBlock(Completion block) {
        completion_ = std::move(block);
    }

    const char* kind() const override { return "fetchRecordZoneChanges"; }

  private:
    void describe(cirrak::CallDescription& call) const override;
    void perform(cirrak::OperationContext& context) override;

    // Decides which zones are fetched and in which order; a configuration for a zone not listed
    // here fetches nothing.
    std::vector<CRRecordZoneID> zones_;
    // The configuration objects are shared with the caller, so a token changed before perform
    // reads it takes effect.
    std::map<CRRecordZoneID, CRFetchRecordZoneChangesConfigurationPtr> configurations_;
    RecordChanged changed_;
    RecordDeleted deleted_;
    // Gets a null token when its zone failed; perform passes a default-constructed FKData and
    // false for moreComing.
    ZoneCompletion zoneDone_;
    Completion completion_;
};
