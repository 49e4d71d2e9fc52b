/*
 * Formats diagnostics, filters them by shared settings and writes them to standard output.
 * ReportError and ReportWarning go through ReportIssue; the notice about omitted warnings applies
 * the same switches itself. The result tells the caller whether the finding counts, not whether it
 * was printed.
 */
#include "shell/ReportIssue.h"

#include <cstdio>

ReportSettings& ReportSettings::Shared() {
    static ReportSettings settings;
    return settings;
}

bool ReportIssue(const std::string& level, const std::string& message, const std::string& path,
                 unsigned long line) {
    const ReportSettings& settings = ReportSettings::Shared();
    // Tested before quiet: with both switches on, a warning returns true and does not count. Under
    // quiet alone it is not printed but still returns false.
    if (settings.errorsOnly && level != "error") return true;
    if (settings.quiet) return false;
    std::string text;
    if (!path.empty()) {
        text += path + ":";
        if (line != 0) text += std::to_string(line) + ":";
        text += " ";
    }
    text += level + ": " + message + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return false;
}

bool ReportError(const std::string& message, const std::string& path, unsigned long line) {
    return ReportIssue("error", message, path, line);
}

bool ReportWarning(const std::string& message, const std::string& path, unsigned long line) {
    return ReportIssue("warning", message, path, line);
}

bool ReportOmittedWarnings(size_t count, const std::string& example, const std::string& label) {
    const ReportSettings& settings = ReportSettings::Shared();
    if (settings.errorsOnly) return true;
    if (settings.quiet) return false;
    const std::string text = "Warning: " + std::to_string(count) +
                             " more warning(s) like this one left out for " + label + ": " +
                             example + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return false;
}
