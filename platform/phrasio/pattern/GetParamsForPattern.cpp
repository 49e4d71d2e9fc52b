/*
 * Fills one collection step by step: the dialog CATs' parameters, then the visual CATs', then the
 * schema's changes. The order matters, because removing computed parameters takes effect only on
 * what the earlier steps have put in.
 */
#include "phrasio/pattern/GetParamsForPattern.h"

#include "phrasio/CatParameters.h"
#include "phrasio/pattern/PatternRegistry.h"

namespace vesk::phrasio {

bool GetParamsForPattern(const PatternFile& pattern, const std::vector<UpdatableDir>& templateDirs,
                         ComputedParametersMode mode, bool includeSettings,
                         bool includeValueFromCat, ParameterCollection& collection,
                         std::vector<std::string>* errors) {
    std::vector<std::string> problems;
    bool ok = true;
    for (const auto& catId : pattern.GetDialogCatIds()) {
        // The call stands left of && so that a CAT that fails does not keep the following ones
        // from being read.
        ok = GetParamsForDialogCat(templateDirs, catId, collection, problems) && ok;
    }
    for (const auto& catId : pattern.GetVisualCatIds()) {
        ok =
            GetParamsForVisualCat(templateDirs, catId, includeValueFromCat, collection, problems) &&
            ok;
    }
    // Without a schema the CATs' parameters stay as gathered; the reason joins the problems, but
    // ok is left alone.
    auto schema = PatternRegistry::GetSchema(templateDirs, pattern.GetType(), &problems);
    if (schema) {
        for (const auto& [name, property] : schema->GetComputedParameters()) {
            if (mode == ComputedParametersMode::Exclude) {
                collection.RemoveParameter(name);
            } else if (mode == ComputedParametersMode::Include) {
                collection.AddParameter(property);
            }
        }
        if (includeSettings) {
            for (const auto& [name, setting] : schema->GetSettings()) {
                collection.AddParameter(setting);
            }
        }
    }
    // Runs without a schema too, and after the settings, so a setting that bears one of these
    // names is removed as well.
    if (mode == ComputedParametersMode::Exclude) {
        for (const auto& name : AllComputedParameterNames()) collection.RemoveParameter(name);
    }
    if (errors) errors->insert(errors->end(), problems.begin(), problems.end());
    return ok;
}

}  // namespace vesk::phrasio
