/*
 * Makes log handles and line prefixes for the home frameworks, with fallbacks for a null object.
 */
#include "domvarbase/DVBLogging.h"

const char* const DVBDomvarLoggingSubsystem = "com.korvane.domvar";

os_log_t DVBCreateOsLogHandle(const char* category) {
    return os_log_create(DVBDomvarLoggingSubsystem, category ? category : "");
}

os_log_t DVBGetOsLogHandle(const DVBLogging* object) {
    if (object) {
        // An object whose own handle is null gets the general one too.
        if (auto handle = object->logHandle()) return handle;
    }
    return DVBCreateOsLogHandle("general");
}

std::string DVBGetLogIdentifier(const DVBLogging* object) {
    if (!object) return "";
    std::string identifier = object->logIdentifier();
    return identifier.empty() ? "" : "[" + identifier + "] ";
}
