/*
 * Builds the error objects that carry the routine and source location where they arose, optionally
 * logs them, and recognises one group of installer codes. The logging variant delegates
 * construction to the plain one, so both yield the same dictionary.
 */
#include "ZTError.h"

zl_log_t gLogHandle;

const os_log_t& ZTFaultLog() {
    static const os_log_t log = os_log_create("com.korvane.Appstager", "fault");
    return log;
}

FKErrorPtr _CreateErrorV(std::string_view routine, int64_t location, std::string_view domain,
                         int64_t code, FKErrorPtr underlying, const FKDictionary* userInfo,
                         const std::string* description) {
    // Works on a copy, so the caller's dictionary stays untouched. The keys set below replace
    // equal keys in it, while a null description or underlying error leaves the caller's entry in
    // place.
    FKDictionary info = userInfo ? *userInfo : FKDictionary{};
    if (description) info[FKLocalizedDescriptionKey] = FKValue(*description);
    if (underlying) info[FKUnderlyingErrorKey] = FKValue(underlying);
    info[ZTFunctionNameErrorKey] = FKValue(std::string(routine));
    info[ZTSourceFileLineErrorKey] = FKValue(location);
    return FKError::errorWithDomain(std::string(domain), code, std::move(info));
}

FKErrorPtr _CreateAndLogErrorV(std::string_view routine, int64_t location, std::string_view domain,
                               int64_t code, FKErrorPtr underlying, const FKDictionary* userInfo,
                               const std::string* description) {
    FKErrorPtr error =
        _CreateErrorV(routine, location, domain, code, underlying, userInfo, description);
    std::string text = description ? *description : std::string();
    // The longer format dereferences the underlying error, so a null one needs its own branch.
    if (underlying) {
        ZLLogWrite(gLogHandle, 3, routine, "%d: %@ (%@:%ld %@)", int(location), text,
                   underlying->domain(), long(underlying->code()),
                   underlying->localizedDescription());
    } else {
        ZLLogWrite(gLogHandle, 3, routine, "%d: %@", int(location), text);
    }
    return error;
}

bool _IsMalformedBundleError(const FKErrorPtr& error) {
    // Codes are unique only within a domain, so code 11 from another domain yields false, as does
    // a null error.
    if (!error || error->domain() != ZTInstallerErrorDomain) return false;
    return error->code() == 11 || error->code() == 12 || error->code() == 35;
}
