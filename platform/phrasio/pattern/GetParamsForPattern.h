#pragma once

#include <string>
#include <vector>

#include "phrasio/ParameterCollection.h"
#include "phrasio/UpdatableDir.h"
#include "phrasio/pattern/PatternFile.h"

namespace vesk::phrasio {

// How the parameters that the engine or the schema compute are listed.
enum class ComputedParametersMode : int {
    AsDeclared = 0,  // as the pattern's CATs declare them
    Exclude = 1,     // without the schema's computed parameters and the engine's own
    Include = 2,     // the schema's computed parameters added to the CATs' parameters
};

// Gathers the parameters of a pattern: those of every dialog CAT and visual CAT its groups name
// (with `includeValueFromCat`, also those of the dialog CATs that fill a visual CAT), then
// applies the computed-parameters mode, and with `includeSettings` adds the settings of the
// pattern's schema. False when a CAT could not be read (the reasons go to `errors`); what could
// be read is in the collection.
bool GetParamsForPattern(const PatternFile& pattern, const std::vector<UpdatableDir>& templateDirs,
                         ComputedParametersMode mode, bool includeSettings,
                         bool includeValueFromCat, ParameterCollection& collection,
                         std::vector<std::string>* errors = nullptr);

}  // namespace vesk::phrasio
