/*
 * Reads the authorisation property list afresh for a bundle identifier and grants only on a stored
 * boolean true. Refusals over bad content go through fail, which fills the caller's error; the
 * other paths leave that error untouched.
 */
#include "locora/LQLocationManager.h"

#include "fundra/DeviceRoot.h"
#include "fundra/FKPropertyListSerialization.h"

namespace {

bool fail(FKErrorPtr* error, const char* why) {
    if (error)
        *error =
            FKError::errorWithDomain(kLQErrorDomain, 1, {{"NSDebugDescription", FKValue(why)}});
    return false;
}

}  // namespace

bool LQLocationManager::checkAndExerciseAuthorizationForBundleID(const std::string& bundleID,
                                                                 FKErrorPtr* error) {
    FKErrorPtr readError;
    FKValue answers = FKPropertyListReadFile(FKDevicePath(kLQAuthorizationsPath), &readError);
    if (answers.isNone()) {
        // A missing file holds no answers yet, so this is a plain refusal without an error.
        if (readError && readError->code() == FKFileReadNoSuchFileError) return false;
        return fail(error, "malformed authorizations");
    }
    if (!answers.isDictionary()) return fail(error, "malformed authorizations");
    FKValue answer = answers.objectForKey(bundleID);
    if (answer.isNone()) return false;
    // The kind is tested first, so a stored integer 1 is malformed and never counts as true.
    std::optional<bool> granted =
        answer.kind() == FKValueKind::Boolean ? answer.asBool() : std::nullopt;
    if (!granted) return fail(error, "malformed authorization");
    return *granted;
}
