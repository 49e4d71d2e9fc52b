/*
 * Lists the parameters of one CAT, either a dialog CAT or a visual one, on standard output. The
 * options are checked first, then the matching lookup fills a collection, computed parameters are
 * taken out on request, and WriteParameterList prints what is left in the chosen format. Problems
 * are reported through WriteErrorLine, and errors make the command return false before any
 * parameter is printed.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "params/WriteParameterList.h"
#include "phrasio/CatParameters.h"
#include "phrasio/Context.h"
#include "phrasio/Log.h"
#include "phrasio/Options.h"
#include "phrasio/Paths.h"
#include "phrasio/TemplateTree.h"
#include "shell/CommandHandlers.h"
#include "shell/Prologue.h"
#include "shell/WriteLine.h"

using namespace vesk::phrasio;

bool ParamsCommand(const ArgumentVector& args, const CommandContext& context) {
    if (args.size() < 3 || HasHelpOption(args)) {
        CallUsage(context);
        return false;
    }
    Log::SetOutputToStdout(OptionExists(args, "--debug"));

    const std::string rawTemplateDir = GetOption(args, "--templateDir");
    const std::string templateDir = rawTemplateDir.empty() ? "" : ExpandPath(rawTemplateDir);
    const std::string catId = GetOption(args, "--catId");
    const std::string visualCatId = GetOption(args, "--visualCatId");
    const bool includeValueFromCat = OptionExists(args, "--includeValueFromCat");
    // Errors in the options are noted here rather than returned at once, so that one run reports
    // them all.
    bool failed = false;

    if (templateDir.empty()) {
        WriteErrorLine("Error: The option \"--templateDir\" is required");
        failed = true;
    }
    bool useVisual = false;
    // With both ids given the dialog CAT wins: useVisual stays false and the run goes on after the
    // warning.
    if (!catId.empty() && !visualCatId.empty()) {
        WriteErrorLine(
            "Warning: Both \"--catId\" and \"--visualCatId\" are specified; The option "
            "\"--visualCatId\" will be ignored");
    } else if (!visualCatId.empty()) {
        useVisual = true;
    } else if (catId.empty()) {
        WriteErrorLine("Error: One of \"--catId\" or \"--visualCatId\" is required");
        failed = true;
    }
    // This is a warning only. The flag is passed to the visual lookup alone, so it has no effect
    // on a dialog CAT.
    if (includeValueFromCat && !useVisual) {
        WriteErrorLine(
            "Warning: The option \"--includeValueFromCat\" should only be used with "
            "\"--visualCatId\"");
    }
    ParameterListFormat format = ParameterListFormat::Text;
    const bool json = OptionExists(args, "--json");
    const bool xml = OptionExists(args, "--xml");
    // JSON wins when both formats are asked for, and text is used when neither is.
    if (json && xml) {
        WriteErrorLine(
            "Warning: Both \"--json\" and \"--xml\" are specified; The option \"--xml\" will be "
            "ignored");
        format = ParameterListFormat::Json;
    } else if (xml) {
        format = ParameterListFormat::Xml;
    } else if (json) {
        format = ParameterListFormat::Json;
    }
    // This has to come before the lookup, which needs a template directory and one of the two ids.
    if (failed) return false;

    const std::vector<UpdatableDir> dirs = GetTemplateDirs(templateDir, false);
    ParameterCollection collection;
    std::vector<std::string> errors;
    const bool ok = useVisual ? GetParamsForVisualCat(dirs, visualCatId, includeValueFromCat,
                                                      collection, errors)
                              : GetParamsForDialogCat(dirs, catId, collection, errors);
    if (!ok) {
        for (const auto& error : errors) WriteErrorLine("Error: " + error);
        return false;
    }
    // Removal comes before GetUniqueParameters, so the computed names are already gone from the
    // list that is printed.
    if (OptionExists(args, "--excludeComputed")) {
        for (const auto& name : AllComputedParameterNames()) collection.RemoveParameter(name);
    }
    // No file is loaded into this context; it is there because GetUniqueParameters takes one.
    Context empty;
    WriteParameterList(collection.GetUniqueParameters(empty), format);
    return true;
}
