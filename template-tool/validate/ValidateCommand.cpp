/*
 * Validates schemas, CATs and visual CATs, either one named by an option or all those found in a
 * template tree. ValidateCommand reads the options, sets the shared report switches and picks the
 * branch. CAT requests go through ValidateCatById and ValidateCatLocale, visual ones through
 * ValidateVisualCat, and both end in ValidateLoadedContext, which loads, checks and reports. Each
 * step returns a bool, and callers combine these without stopping at the first failure, so one run
 * reports all it can find.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "phrasio/FileExtensions.h"
#include "phrasio/ObjectRegistry.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/TemplateTree.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/ReportIssue.h"
#include "validate/Validate.h"

using namespace vesk::phrasio;

namespace {

bool IsVisualCatFile(const std::string& path) {
    return HasVisualCATExtension(path, FileFormat::Either);
}

// Case matters here. The tree walk uses this by passing the lower-cased path to recognize a file
// and the real path to check its spelling.
bool IsCatFileName(const std::string& path) {
    return StringEndsWith(path, ".cat.xml") || StringEndsWith(path, ".cat.bin");
}

// The ids of every "--sourceLocaleDialogIds" option, each value a comma-separated list. The
// options are taken from a copy of the vector.
std::optional<std::set<std::string>> PopSourceLocaleDialogIds(ArgumentVector args) {
    // Stays without a value when the option is absent, while an option with an empty list gives an
    // empty set; the two reach the file as different settings.
    std::optional<std::set<std::string>> ids;
    while (OptionExists(args, "--sourceLocaleDialogIds")) {
        const std::string value = PopStringOption(args, "--sourceLocaleDialogIds");
        if (!ids) ids.emplace();
        // Blanks and empty pieces drop out and repeated options add up: "a, b,," followed by "c"
        // gives a, b and c.
        for (const auto& piece : StringSplit(value, ",")) {
            std::string id = StringTrim(piece);
            if (!id.empty()) ids->insert(id);
        }
    }
    return ids;
}

std::string RequestTypeName(RequestType type) {
    switch (type) {
        case RequestType::Dialog:
            return "dialog";
        case RequestType::Visual:
            return "visual";
    }
    // Reached only by a value outside the two cases above, which is then shown as its number.
    return std::to_string(static_cast<int>(type));
}

}  // namespace

void PrintProgressLine(const std::string& text, bool forgel) {
    // Only progress text is held back here; findings go through the report functions, which look
    // at the quiet switch themselves.
    if (forgel || ReportSettings::Shared().quiet) return;
    std::printf("%s\n", text.c_str());
    // Flushed at once so that progress shows up while a long run is still going, also through a
    // pipe.
    std::fflush(stdout);
}

ValidateOptions ReadValidateOptions(const ArgumentVector& args) {
    ValidateOptions options;
    options.checkSnippetDialogIds = !OptionExists(args, "--noCheckSnippetDialogIds");
    // Passed by value, so taking the options out leaves the caller's vector whole.
    options.sourceLocaleDialogIds = PopSourceLocaleDialogIds(args);
    options.forgel = OptionExists(args, "--forgel");
    return options;
}

std::string CheckRequestType(const Context& context) {
    const RequestInfo& info = context.GetRequestInfo();
    switch (info.GetRequestType()) {
        case RequestType::Visual:
            // ValidateVisualCat stores the visual file as the params path, so that is looked at
            // first, with the locale path as the fallback.
            return info.GetParamsPath().empty() ? info.GetLocalePath() : info.GetParamsPath();
        case RequestType::Dialog:
            return info.GetLocalePath();
    }
    ReportError("Unknown request type: " + RequestTypeName(info.GetRequestType()));
    return {};
}

// Looks the schema up by type name and reports each error found, against the schema's own file. A
// schema that is not found is itself an error.
bool ValidateSchema(const std::string& templateDir, const std::string& schemaName, bool forgel) {
    Context context(GetTemplateDirs(templateDir, false));
    std::string name = BaseName(schemaName);
    // Accepts a file name as well as a type name: "x.catschema" and "x.yaml" both become "x".
    // Other endings are taken as part of the name.
    if (HasExtension(name, "yaml") || HasExtension(name, "catschema")) name = RemoveExtension(name);
    ObjectSchemaPtr schema = ObjectRegistry::GetObject(context, name);
    if (!schema) return ReportError("Cannot find schema for type name: " + name);
    // The errors are collected in the context, so they have to be read after this call, and each
    // schema gets a context of its own.
    schema->Validate(context);
    const auto& errors = context.GetSchemaErrors();
    if (errors.empty()) {
        PrintProgressLine("No errors detected for type schema: " + name, forgel);
        return true;
    }
    PrintProgressLine(std::to_string(errors.size()) + " error(s) for " + name, forgel);
    bool result = true;
    // The report call stands left of the && so that it runs even when result is already false;
    // swapped, only the first error would be printed. The same order is used throughout the code
    // below.
    for (const auto& error : errors) result = ReportError(error, schema->GetFilename()) && result;
    return result;
}

// With a locale, checks just that one; without, each locale that the CAT directory holds. The
// result is true only if all of them pass.
bool ValidateCatById(const std::string& templateDir, const std::string& catId,
                     const std::string& locale, const ValidateOptions& options) {
    if (!locale.empty()) return ValidateCatLocale(templateDir, catId, locale, options);
    const std::string relative = CatIdToPath(catId);
    // An id that maps to no path is still joined as given, so that the error below can name a
    // place.
    const std::string catDir = JoinPath(templateDir, relative.empty() ? catId : relative);
    // Listing the directory tells most CATs apart without a separate test that it exists.
    const std::vector<std::string> locales =
        relative.empty() ? std::vector<std::string>() : GetCatLocales(catDir);
    if (locales.empty()) {
        // A missing CAT is an error, an empty directory only a warning, which passes when just
        // errors are asked for.
        if (relative.empty() || !DirExists(catDir))
            return ReportError("CAT does not exist", catDir);
        return ReportWarning("Cannot find any locale files in CAT directory", catDir);
    }
    bool result = true;
    for (const auto& each : locales) {
        result = ValidateCatLocale(templateDir, catId, each, options) && result;
    }
    return result;
}

bool ValidateCatLocale(const std::string& templateDir, const std::string& catId,
                       const std::string& locale, const ValidateOptions& options) {
    const std::vector<UpdatableDir> dirs = GetTemplateDirs(templateDir, false);
    const std::string label = catId + " (" + locale + ")";
    const std::string paramsPath = FindParamsFile(dirs, catId);
    // Only the requested locale is offered to the search. A missing locale file ends the check
    // here, while an empty params path is passed on, since a CAT may have no parameters.
    const std::string localePath = FindLocaleFile(dirs, catId, {locale});
    if (localePath.empty()) return ReportError("cannot find CAT file: " + label, localePath);
    RequestInfo info;
    info.SetTemplateDirs(dirs);
    info.SetParamsPath(paramsPath);
    info.SetLocalePath(localePath);
    info.SetRequestType(RequestType::Dialog);
    info.SetCatId(catId);
    info.SetLocale(locale);
    Context context;
    context.SetRequestInfo(info);
    return ValidateLoadedContext(context, label, options);
}

// Like ValidateCatLocale, but for a single file without a locale; the request type tells later
// steps where its path is kept.
bool ValidateVisualCat(const std::string& templateDir, const std::string& visualCatId,
                       const ValidateOptions& options) {
    const std::vector<UpdatableDir> dirs = GetTemplateDirs(templateDir, false);
    const std::string path = FindVisualFile(dirs, visualCatId);
    if (path.empty()) return ReportError("cannot find CAT file: " + visualCatId, path);
    RequestInfo info;
    info.SetTemplateDirs(dirs);
    info.SetParamsPath(path);
    info.SetRequestType(RequestType::Visual);
    info.SetCatId(visualCatId);
    Context context;
    context.SetRequestInfo(info);
    return ValidateLoadedContext(context, visualCatId, options);
}

// Shared last step of both kinds of request. The context must already hold its request info, and
// the label serves only to name the CAT in messages.
bool ValidateLoadedContext(Context& context, const std::string& label,
                           const ValidateOptions& options) {
    if (!context.Load()) {
        std::string message = "failed to load CAT file: " + label;
        // The loader's reason, if it gives one, follows in brackets; nothing can be validated
        // after a failed load.
        if (!context.GetError().empty()) message += " [" + context.GetError() + "]";
        return ReportError(message, CheckRequestType(context));
    }
    const auto& file = context.GetFile();
    // Both settings have to be in place before Validate runs, as they steer its checks.
    file->SetCheckSnippetDialogIds(options.checkSnippetDialogIds);
    file->SetSourceLocaleDialogIds(options.sourceLocaleDialogIds);
    file->Validate(context);

    const std::string filePath = CheckRequestType(context);
    const std::string paramsPath = context.GetRequestInfo().GetParamsPath();
    // Findings can come from the params file as well as the locale file. An entry whose path
    // contains "_params.cat" is reported against the former, so that its line number fits the file
    // named.
    auto pathOf = [&](const ValidationEntry& entry) {
        return StringContains(entry.GetFullPath(), "_params.cat") ? paramsPath : filePath;
    };
    bool result = true;
    const auto& warnings = file->GetValidationWarnings();
    if (!warnings.empty()) {
        // The total is asked of the file and not taken from the list, because omitted warnings are
        // kept apart and reported after the listed ones.
        PrintProgressLine(std::to_string(file->GetValidationWarningCount()) +
                              " validation warning(s) for " + label,
                          options.forgel);
        for (const auto& entry : warnings) {
            result = ReportWarning(entry.GetText(), pathOf(entry), entry.GetLineNumber()) && result;
        }
        for (const auto& omitted : file->GetOmittedWarnings()) {
            result = ReportOmittedWarnings(omitted.count, omitted.example, label) && result;
        }
    }
    const auto& errors = file->GetValidationErrors();
    if (errors.empty()) {
        // Speaks of errors only: the line also appears after warnings, when the result may already
        // be false.
        PrintProgressLine("No validation errors for: " + label, options.forgel);
    } else {
        PrintProgressLine(std::to_string(errors.size()) + " validation error(s) for " + label,
                          options.forgel);
        for (const auto& entry : errors) {
            result = ReportError(entry.GetText(), pathOf(entry), entry.GetLineNumber()) && result;
        }
    }
    return result;
}

bool ValidateCommand(const ArgumentVector& args, const CommandContext& context) {
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    // Three arguments name something after the command but cannot hold both --templateDir and its
    // value.
    if (args.size() == 3)
        return ReportError("Insufficient arguments specified for tmplforge validate");

    const ValidateOptions options = ReadValidateOptions(args);
    // Set before the first check that can report below, so even a missing --templateDir obeys
    // --quiet; the command still returns false.
    ReportSettings::Shared().quiet = OptionExists(args, "--quiet");
    ReportSettings::Shared().errorsOnly = OptionExists(args, "--errors");
    const std::string rawTemplateDir = GetOption(args, "--templateDir");
    const std::string templateDir = rawTemplateDir.empty() ? "" : ExpandPath(rawTemplateDir);
    if (templateDir.empty()) return ReportError("--templateDir required for tmplforge validate");
    const std::string locale = GetOption(args, "--locale");

    // The first of --schema, --catId and --visualCatId decides, and the others are then ignored.
    // Without any of them the whole tree is checked.
    if (OptionExists(args, "--schema")) {
        return ValidateSchema(templateDir, GetOption(args, "--schema"), options.forgel);
    }
    if (OptionExists(args, "--catId")) {
        return ValidateCatById(templateDir, GetOption(args, "--catId"), locale, options);
    }
    if (OptionExists(args, "--visualCatId")) {
        return ValidateVisualCat(templateDir, GetOption(args, "--visualCatId"), options);
    }

    bool result = true;
    const std::string schemaDir = JoinPath(templateDir, "schema");
    for (const auto& entry : ListDir(schemaDir)) {
        // The directory may hold other files; only those ending in "catschema" are validated.
        if (!HasExtension(entry, "catschema")) continue;
        PrintProgressLine("=== Validate Schema: " + entry, options.forgel);
        result = ValidateSchema(templateDir, BaseName(entry), options.forgel) && result;
    }

    // Misplaced files are reported with their real path below the listed directory.
    const std::string dialogDir = JoinPath(templateDir, "dialog");
    for (const auto& path : ListDirRecursively(dialogDir)) {
        // An entry ending in ".cat" stands for a whole CAT. A --locale given for the tree applies
        // to each one, so a CAT without that locale is reported as an error.
        if (HasExtension(path, "cat")) {
            PrintProgressLine("=== Validate CAT: " + path, options.forgel);
            result = ValidateCatById(templateDir, CatPathToId(path), locale, options) && result;
        }
        // The two checks are independent, so one file can fail both. "x/en.cat.xml" lies outside a
        // .cat directory; "x.cat/en.CAT.xml" is in the right place but matches only once
        // lower-cased.
        if (IsCatFileName(StringToLower(path))) {
            if (!HasExtension(DirName(path), "cat")) {
                result = ReportError("CAT xml or binary found outside of .cat file directory",
                                     JoinPath(dialogDir, path)) &&
                         result;
            }
            if (!IsCatFileName(path)) {
                result = ReportError("CAT xml or binary file extension is not lower case",
                                     JoinPath(dialogDir, path)) &&
                         result;
            }
        }
    }

    const std::string visualDir = JoinPath(templateDir, "visual");
    for (const auto& path : ListDirRecursively(visualDir)) {
        // The real path is tried first, so the lower-cased one matches only files whose extension
        // has the wrong case. Those are reported but not validated.
        if (IsVisualCatFile(path)) {
            PrintProgressLine("=== Validate Visual CAT: " + path, options.forgel);
            // The id is the path below the visual directory without its last extension, so
            // subdirectories stay part of it.
            result = ValidateVisualCat(templateDir, RemoveExtension(path), options) && result;
        } else if (IsVisualCatFile(StringToLower(path))) {
            result = ReportError("Visual CAT xml or binary file extension is not lower case",
                                 JoinPath(visualDir, path)) &&
                     result;
        }
    }
    return result;
}
