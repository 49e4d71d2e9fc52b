/*
 * Loads one pattern, gathers the parameters of its files and prints them in the chosen form. A
 * pattern that cannot be loaded ends the run before anything is printed.
 */
#include "pattern/ListPatternParameters.h"

#include "phrasio/Context.h"
#include "phrasio/TemplateTree.h"
#include "shell/ReportIssue.h"

using namespace vesk::phrasio;

bool ListPatternParameters(const std::string& templateRoot, const std::string& patternId,
                           ComputedParametersMode mode, bool includeSettings,
                           bool includeValueFromCat, ParameterListFormat format) {
    Context context(GetTemplateDirs(templateRoot, false));
    auto pattern = PatternFile::LoadFromId(context, patternId, PatternSettingsOptions::Default);
    if (!pattern) {
        ReportError("failed to load pattern file: " + patternId);
        return false;
    }
    ParameterCollection collection;
    GetParamsForPattern(*pattern, context.GetRequestInfo().GetTemplateDirs(), mode, includeSettings,
                        includeValueFromCat, collection);
    // Reports each definition of a conflicting name with its own type, file and line, so the user
    // can compare the places. Conflicts do not stop the listing or change the result.
    for (const auto& [name, definitions] : collection.GetConflictingParameters(context)) {
        for (const auto& definition : definitions) {
            ReportError("The parameter '" + name + "' (" + definition.GetType() +
                            ") is defined in multiple files with different types",
                        definition.GetFullPath(), definition.GetLineNumber());
        }
    }
    // Printed after the reports and in a single list, taken from the unique parameters of the
    // collection.
    WriteParameterList(collection.GetUniqueParameters(context), format);
    return true;
}
