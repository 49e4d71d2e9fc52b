#pragma once

#include <optional>
#include <set>
#include <string>

#include "phrasio/Context.h"
#include "shell/Command.h"

// What the validate command reads from its options once per run.
struct ValidateOptions {
    bool checkSnippetDialogIds = true;  // off with --noCheckSnippetDialogIds
    std::optional<std::set<std::string>> sourceLocaleDialogIds;  // --sourceLocaleDialogIds
    bool forgel = false;                                         // editor form: no progress lines
};

ValidateOptions ReadValidateOptions(const ArgumentVector& args);

bool ValidateSchema(const std::string& templateDir, const std::string& schemaName, bool forgel);
bool ValidateCatById(const std::string& templateDir, const std::string& catId,
                     const std::string& locale, const ValidateOptions& options);
bool ValidateCatLocale(const std::string& templateDir, const std::string& catId,
                       const std::string& locale, const ValidateOptions& options);
bool ValidateVisualCat(const std::string& templateDir, const std::string& visualCatId,
                       const ValidateOptions& options);
bool ValidateLoadedContext(vesk::phrasio::Context& context, const std::string& label,
                           const ValidateOptions& options);

// The file under validation: the visual CAT for a visual request, the locale file for a dialog
// request.
std::string CheckRequestType(const vesk::phrasio::Context& context);
// Writes the line unless the editor form or quiet is on.
void PrintProgressLine(const std::string& text, bool forgel);
