#pragma once

#include <cstddef>
#include <string>

// Process-wide switches of the diagnostics reporter; only the validate command sets them.
struct ReportSettings {
    bool quiet = false;
    bool errorsOnly = false;

    static ReportSettings& Shared();
};

// Prints one finding as "<path>:<line>: <level>: <message>" on standard output (the path part is
// left out when the path is empty, the line part when the line is 0). Returns false when the
// finding counts against the caller, true when it was dropped as a warning under errors-only.
bool ReportIssue(const std::string& level, const std::string& message, const std::string& path,
                 unsigned long line);
bool ReportError(const std::string& message, const std::string& path = {}, unsigned long line = 0);
bool ReportWarning(const std::string& message, const std::string& path = {},
                   unsigned long line = 0);
// Says of warnings left out as too many of one kind, with one "Warning: " line each, how many
// there were: "Warning: <count> more warning(s) like this one left out for <label>: <example>".
// Dropped under quiet and errors-only, as the warnings themselves; false unless errors-only.
bool ReportOmittedWarnings(size_t count, const std::string& example, const std::string& label);
