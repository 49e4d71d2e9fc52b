#pragma once

#include <set>
#include <string>

#include "phrasio/ValidationEntry.h"

// The findings of one file, for the plain form of "pattern validate".
struct FileIssues {
    std::string path;
    std::set<vesk::phrasio::ValidationEntry> errors;
    std::set<vesk::phrasio::ValidationEntry> warnings;
};

// Validates one pattern and reports its findings, grouped per file for a person or, with the IDE
// form, one diagnostics line each. True when there is neither an error nor a warning.
bool ValidatePattern(const std::string& templateRoot, const std::string& patternId, bool ideForm);

// Validates every pattern file below "<root>/pattern"; true when all are clean.
bool ValidateAllPatterns(const std::string& templateRoot, bool ideForm);

void PrintPatternProgressLine(const std::string& text, bool ideForm);
bool ReportValidationError(const vesk::phrasio::ValidationEntry& entry, const std::string& path);
bool ReportValidationWarning(const vesk::phrasio::ValidationEntry& entry, const std::string& path);
void PrintFileIssues(const FileIssues& issues);
