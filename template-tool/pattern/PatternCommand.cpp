/*
 * Handles the "pattern" command: PatternCommand checks the number of words and passes the
 * arguments to the handler of the sub-command. The handlers for tohtml, validate, params and
 * create read their options, make sure that the required ones have a value and call the function
 * that does the work. Their result is true on success, and a missing option is reported before
 * that work starts.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "pattern/CreatePatternSkeleton.h"
#include "pattern/ListPatternParameters.h"
#include "pattern/PatternExecute.h"
#include "pattern/ValidatePattern.h"
#include "pattern/WritePatternSchemaHtml.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/pattern/PatternRegistry.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/ReportIssue.h"

extern char** environ;

using namespace vesk::phrasio;

namespace {

// The value of a directory option, expanded; empty when the option is absent or empty.
std::string DirOption(const ArgumentVector& args, const std::string& word) {
    // An empty value is returned without expansion, so that CheckRequired can still recognize it
    // as missing.
    const std::string value = GetOption(args, word);
    return value.empty() ? value : ExpandPath(value);
}

// Reports the first missing value of `required` (pairs of value and message); true when none is.
bool CheckRequired(const std::vector<std::pair<std::string, std::string>>& required) {
    // The order of the pairs decides which message appears when several values are missing, as
    // only the first is reported.
    for (const auto& [value, message] : required) {
        if (value.empty()) {
            ReportError(message);
            return false;
        }
    }
    return true;
}

// Starts the platform's "open" command on the page, found on PATH, without a shell.
void OpenPage(const std::string& path) {
    // The argument array needs writable char pointers, so the texts are held in local strings that
    // outlive the call. The path is passed as one argument, and spaces in it need no quoting.
    std::string program = "open";
    std::string argument = path;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // A nonzero result means that no child was started and there is nothing to wait for. The page
    // has been written by then, so the command does not fail.
    if (posix_spawnp(&pid, "open", nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    // Waits for the child so that it does not remain as a zombie, and starts again when a signal
    // interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool PatternToHtml(const ArgumentVector& args) {
    const std::string schema = GetOption(args, "--schema");
    const std::string schemaTemplateDir = DirOption(args, "--schemaTemplateDir");
    // Looked at before the check for --schema, which is therefore not required together with
    // --all.
    if (OptionExists(args, "--all")) {
        std::vector<std::string> dirs = GetSchemaSearchPaths();
        // The directory given by the user is searched ahead of the standard ones.
        if (!schemaTemplateDir.empty()) dirs.insert(dirs.begin(), schemaTemplateDir);
        for (const auto& dir : dirs) {
            for (const auto& entry : ListDir(dir)) {
                if (HasExtension(entry, "patternschema")) {
                    WritePatternSchemaHtml(RemoveExtension(entry), schemaTemplateDir);
                }
            }
        }
        return true;
    }
    if (!CheckRequired({{schema, "--schema required for tmplforge pattern tohtml"}})) return false;
    // An empty path stands for failure: it keeps the page from being opened and makes the result
    // false.
    const std::string path = WritePatternSchemaHtml(schema, schemaTemplateDir);
    if (!path.empty() && OptionExists(args, "--open")) OpenPage(path);
    return !path.empty();
}

bool PatternValidate(const ArgumentVector& args) {
    const std::string templateDir = DirOption(args, "--templateDir");
    if (!CheckRequired({{templateDir, "--templateDir required for tmplforge pattern validate"}})) {
        return false;
    }
    const std::string patternId = GetOption(args, "--patternId");
    const bool ideForm = OptionExists(args, "--forgel");
    // Without --patternId all patterns below the template directory are validated.
    if (!patternId.empty()) return ValidatePattern(templateDir, patternId, ideForm);
    return ValidateAllPatterns(templateDir, ideForm);
}

bool PatternParams(const ArgumentVector& args) {
    const std::string templateDir = DirOption(args, "--templateDir");
    const std::string patternId = GetOption(args, "--patternId");
    if (!CheckRequired({{templateDir, "--templateDir required for tmplforge pattern params"},
                        {patternId, "--patternId required for tmplforge pattern params"}})) {
        return false;
    }
    // Without either option the mode stays AsDeclared; when both are given, --includeComputed
    // wins.
    ComputedParametersMode mode = ComputedParametersMode::AsDeclared;
    if (OptionExists(args, "--includeComputed")) {
        mode = ComputedParametersMode::Include;
    } else if (OptionExists(args, "--excludeComputed")) {
        mode = ComputedParametersMode::Exclude;
    }
    // Text is the default form, and --xml wins when --json is given as well.
    ParameterListFormat format = ParameterListFormat::Text;
    if (OptionExists(args, "--xml")) {
        format = ParameterListFormat::Xml;
    } else if (OptionExists(args, "--json")) {
        format = ParameterListFormat::Json;
    }
    return ListPatternParameters(templateDir, patternId, mode,
                                 OptionExists(args, "--includeSettings"),
                                 OptionExists(args, "--includeValueFromCat"), format);
}

bool PatternCreate(const ArgumentVector& args) {
    const std::string schema = GetOption(args, "--schema");
    const std::string templateDir = DirOption(args, "--templateDir");
    const std::string patternId = GetOption(args, "--patternId");
    if (!CheckRequired({{schema, "--schema required for tmplforge pattern create"},
                        {templateDir, "--templateDir required for tmplforge pattern create"},
                        {patternId, "--patternId required for tmplforge pattern create"}})) {
        return false;
    }
    // The schema directory is optional and is passed on empty when absent, unlike the three values
    // checked above.
    return CreatePatternSkeleton(schema, templateDir, patternId,
                                 DirOption(args, "--schemaTemplateDir"),
                                 OptionExists(args, "--overwrite"));
}

}  // namespace

bool PatternCommand(const ArgumentVector& args, const CommandContext& context) {
    // The sub-command is the third word, after the program and "pattern", so fewer than three
    // words cannot name one. Asking for help also returns false.
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    // A sub-command without further words is refused here, so the handlers start with at least one
    // argument of their own.
    if (args.size() == 3) {
        ReportError("Insufficient arguments specified for tmplforge pattern");
        return false;
    }
    const std::string& sub = args[2];
    if (sub == "validate") return PatternValidate(args);
    if (sub == "execute") return PatternExecute(args);
    if (sub == "tohtml") return PatternToHtml(args);
    if (sub == "params") return PatternParams(args);
    if (sub == "create") return PatternCreate(args);
    ReportError("Unsupported sub-command for tmplforge pattern");
    return false;
}
