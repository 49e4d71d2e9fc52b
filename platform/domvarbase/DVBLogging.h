// Log helpers of the home frameworks: handles in their one subsystem, and the identifier an
// object puts at the start of its log lines.
#pragma once

#include <string>

#include "system/Log.h"

extern const char* const DVBDomvarLoggingSubsystem;  // "com.korvane.domvar"

// An object that logs: its class's log handle and its log identifier.
class DVBLogging {
  public:
    virtual ~DVBLogging() = default;
    // The handle of the object's class.
    virtual os_log_t logHandle() const = 0;
    // A short name for the object in log lines ("" for none).
    virtual std::string logIdentifier() const = 0;
};

// A handle for the category in the home frameworks' subsystem.
os_log_t DVBCreateOsLogHandle(const char* category);
// The object's class handle, or the subsystem's general one for none.
os_log_t DVBGetOsLogHandle(const DVBLogging* object);
// The text that starts the object's log lines: "[<identifier>] ", or "" when it has none.
std::string DVBGetLogIdentifier(const DVBLogging* object);
