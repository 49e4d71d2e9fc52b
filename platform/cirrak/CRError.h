// Cloud errors: the error tests the callers rely on, and the per-item errors of a partial
// failure (CRErrorDomain code 2), which are keyed by record zone ID or record ID.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cirrak/CRConstants.h"
#include "cirrak/CRRecordID.h"
#include "cirrak/CRRecordZoneID.h"
#include "fundra/FKError.h"

// A zone ID, a record ID or a subscription ID.
using CRItemID = std::variant<CRRecordZoneID, CRRecordID, std::string>;

// The per-item errors of a partial failure, in the order the items were handed in.
class CRPartialErrors final : public FKObject {
  public:
    std::vector<std::pair<CRItemID, FKErrorPtr>> items;

    // The error of a zone or record, or nullptr.
    FKErrorPtr errorForItem(const CRItemID& item) const;
    std::string className() const override { return "CRPartialErrors"; }
    std::string description() const override;
};

// A CRErrorDomain error with an optional description.
FKErrorPtr CRMakeError(int64_t code, std::string description = {}, FKDictionary userInfo = {});
// A partial failure holding these item errors.
FKErrorPtr CRMakePartialFailure(std::vector<std::pair<CRItemID, FKErrorPtr>> items);
// The item errors of a partial failure, or nullptr.
std::shared_ptr<const CRPartialErrors> CRPartialErrorsOf(const FKErrorPtr& error);

// True when the error is of CRErrorDomain with exactly that code.
bool CRErrorIsCode(const FKErrorPtr& error, int64_t code);
// True when the error has the code itself, or is a partial failure one of whose items has it.
bool CRErrorHasErrorCode(const FKErrorPtr& error, int64_t code);
// True when retrying the same request cannot succeed without a change by the user or the
// account: CRErrorDomain codes 9 (not authenticated), 10 (permission failure), 12 (invalid
// arguments), 15 (server rejected), 28 (user deleted zone) and 112 (missing encrypted
// identity), and a partial failure that holds one of them. Network, throttling, conflict,
// missing-item, token and scheduler errors are not fatal; errors of other domains never are.
bool isErrorFatal(const FKErrorPtr& error);
