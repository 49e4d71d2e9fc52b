/*
 * Loads a pattern, validates it and reports the findings that the validation leaves in the
 * context's File. With the IDE form, entries are reported one by one with their paths; otherwise
 * they are grouped by file and PrintFileIssues prints a heading before each block.
 * ValidateAllPatterns runs the same check for each pattern file it finds and combines the answers.
 * Warnings count as much as errors in the return value.
 */
#include "pattern/ValidatePattern.h"

#include <map>
#include <vector>

#include "pattern/PrintPatternLine.h"
#include "phrasio/Context.h"
#include "phrasio/FileFormat.h"
#include "phrasio/Paths.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/pattern/PatternFile.h"
#include "shell/ReportIssue.h"

using namespace vesk::phrasio;

void PrintPatternProgressLine(const std::string& text, bool ideForm) {
    if (!ideForm) PrintPatternLine(text);
}

bool ReportValidationError(const ValidationEntry& entry, const std::string& path) {
    return ReportError(entry.GetText(), path, entry.GetLineNumber());
}

bool ReportValidationWarning(const ValidationEntry& entry, const std::string& path) {
    return ReportWarning(entry.GetText(), path, entry.GetLineNumber());
}

// Warnings come first, then errors. A file with warnings alone still gets the line that says it
// has no errors, while a file with neither prints nothing.
void PrintFileIssues(const FileIssues& issues) {
    if (issues.errors.empty() && issues.warnings.empty()) return;
    PrintPatternProgressLine("", false);
    if (!issues.warnings.empty()) {
        PrintPatternProgressLine(
            std::to_string(issues.warnings.size()) + " validation warning(s) for " + issues.path,
            false);
        // The path stays empty because the heading above already names the file.
        for (const auto& warning : issues.warnings) ReportValidationWarning(warning, {});
    }
    if (issues.errors.empty()) {
        PrintPatternProgressLine("No validation errors for: " + issues.path, false);
        return;
    }
    PrintPatternProgressLine(
        std::to_string(issues.errors.size()) + " validation error(s) for " + issues.path, false);
    for (const auto& error : issues.errors) ReportValidationError(error, {});
}

bool ValidatePattern(const std::string& templateRoot, const std::string& patternId, bool ideForm) {
    Context context(GetTemplateDirs(templateRoot, false));
    // The findings are read back from this File further down, so it has to be in place before the
    // pattern is loaded and validated.
    context.SetFile(std::make_shared<File>());
    auto pattern = PatternFile::LoadFromId(context, patternId, PatternSettingsOptions::Default);
    if (!pattern) {
        ReportError("failed to load pattern file: " + patternId);
        return false;
    }
    pattern->Validate(context);
    const std::string& own = pattern->GetPath();
    const auto& errors = context.GetFile()->GetValidationErrors();
    const auto& warnings = context.GetFile()->GetValidationWarnings();
    // An entry without a path of its own is counted as belonging to the pattern file.
    const auto location = [&](const ValidationEntry& entry) {
        return entry.GetFullPath().empty() ? own : entry.GetFullPath();
    };

    const auto reportOmitted = [&] {
        for (const auto& omitted : context.GetFile()->GetOmittedWarnings())
            ReportOmittedWarnings(omitted.count, omitted.example, patternId);
    };
    if (ideForm) {
        for (const auto& entry : errors) ReportValidationError(entry, location(entry));
        for (const auto& entry : warnings) ReportValidationWarning(entry, location(entry));
        reportOmitted();
        return errors.empty() && warnings.empty();
    }

    // The map orders the files by path, and the sets in FileIssues order the entries and drop
    // equal ones. The counts in the headings can therefore be lower than the number of entries
    // found.
    std::map<std::string, FileIssues> byPath;
    const auto record = [&](const std::string& path) -> FileIssues& {
        FileIssues& issues = byPath[path];
        if (issues.path.empty()) issues.path = path;
        return issues;
    };
    for (const auto& entry : errors) record(location(entry)).errors.insert(entry);
    for (const auto& entry : warnings) record(location(entry)).warnings.insert(entry);
    // The pattern's own file is printed first and then erased, so the loop over the remaining
    // files does not print it again.
    if (auto it = byPath.find(own); it != byPath.end()) {
        PrintFileIssues(it->second);
        byPath.erase(it);
    }
    for (const auto& [path, issues] : byPath) PrintFileIssues(issues);
    reportOmitted();
    return errors.empty() && warnings.empty();
}

bool ValidateAllPatterns(const std::string& templateRoot, bool ideForm) {
    const std::string dir = JoinPath(templateRoot, "pattern");
    bool ok = true;
    for (const auto& relative : ListDirRecursively(dir)) {
        const std::string path = JoinPath(dir, relative);
        if (!HasPatternExtension(path, FileFormat::Either)) continue;
        PrintPatternProgressLine("=== Validate Pattern: " + path, ideForm);
        // The call stands to the left of the operator so that it runs even after an earlier
        // pattern has failed. With the operands swapped, validation would stop at the first
        // failure.
        ok = ValidatePattern(templateRoot, PatternPathToId(path), ideForm) && ok;
    }
    // A directory without pattern files gives true.
    return ok;
}
