/*
 * Builds errors in the library's own domain and takes them apart again. A partial failure carries
 * a CRPartialErrors object in its user info, pairing items with their errors; CRPartialErrorsOf
 * gets it back out, and the code checks and isErrorFatal use it to look inside.
 */
#include "cirrak/CRError.h"

namespace {

std::string itemText(const CRItemID& item) {
    if (auto* z = std::get_if<CRRecordZoneID>(&item)) return z->description();
    if (auto* r = std::get_if<CRRecordID>(&item)) return r->description();
    // The string is the remaining alternative once zone and record IDs are ruled out; std::get
    // would throw if a further type were added to CRItemID without a branch here.
    return std::get<std::string>(item);
}

}  // namespace

FKErrorPtr CRPartialErrors::errorForItem(const CRItemID& item) const {
    // A linear search in list order, so the first entry wins if an item is listed twice.
    for (const auto& [id, e] : items)
        if (id == item) return e;
    return nullptr;
}

std::string CRPartialErrors::description() const {
    std::string out = "{";
    for (const auto& [id, e] : items) {
        // Length 1 means that just the opening brace has been written, so the first item gets no
        // comma in front.
        if (out.size() > 1) out += ", ";
        out += itemText(id) + " = " + (e ? e->description() : std::string("(null)"));
    }
    return out + "}";
}

FKErrorPtr CRMakeError(int64_t code, std::string description, FKDictionary userInfo) {
    // A non-empty description replaces one already in userInfo; an empty one leaves that entry as
    // it was.
    if (!description.empty()) userInfo[FKLocalizedDescriptionKey] = FKValue(std::move(description));
    return FKError::errorWithDomain(CRErrorDomain, code, std::move(userInfo));
}

FKErrorPtr CRMakePartialFailure(std::vector<std::pair<CRItemID, FKErrorPtr>> items) {
    auto partial = std::make_shared<CRPartialErrors>();
    partial->items = std::move(items);
    FKDictionary info{{CRPartialErrorsByItemIDKey, FKValue(FKObjectPtr(partial))},
                      {FKLocalizedDescriptionKey, FKValue("Failed to modify some items")}};
    return FKError::errorWithDomain(CRErrorDomain, CRErrorPartialFailure, std::move(info));
}

std::shared_ptr<const CRPartialErrors> CRPartialErrorsOf(const FKErrorPtr& error) {
    // Domain and code are checked before the user info is read, so other errors yield null even if
    // they carry the same key.
    if (!error || error->domain() != CRErrorDomain || error->code() != CRErrorPartialFailure)
        return nullptr;
    auto it = error->userInfo().find(CRPartialErrorsByItemIDKey);
    if (it == error->userInfo().end()) return nullptr;
    return it->second.asObject<CRPartialErrors>();
}

bool CRErrorIsCode(const FKErrorPtr& error, int64_t code) {
    return error && error->domain() == CRErrorDomain && error->code() == code;
}

bool CRErrorHasErrorCode(const FKErrorPtr& error, int64_t code) {
    // The error's own code is tried first, then the codes one level down. A partial failure nested
    // inside another is not opened, whereas isErrorFatal does recurse.
    if (CRErrorIsCode(error, code)) return true;
    if (auto partial = CRPartialErrorsOf(error))
        for (const auto& [id, e] : partial->items)
            if (CRErrorIsCode(e, code)) return true;
    return false;
}

bool isErrorFatal(const FKErrorPtr& error) {
    if (!error || error->domain() != CRErrorDomain) return false;
    switch (error->code()) {
        case CRErrorNotAuthenticated:
        case CRErrorPermissionFailure:
        case CRErrorInvalidArguments:
        case CRErrorServerRejectedRequest:
        case CRErrorUserDeletedZone:
        case CRErrorMissingDugrelIdentity:
            return true;
        case CRErrorPartialFailure:
            // One fatal item makes the whole partial failure fatal. With no items, or none that
            // are fatal, the result is false; null item errors count as not fatal.
            if (auto partial = CRPartialErrorsOf(error))
                for (const auto& [id, e] : partial->items)
                    if (isErrorFatal(e)) return true;
            return false;
        default:
            return false;
    }
}
