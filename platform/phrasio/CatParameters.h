#pragma once

#include <string>
#include <vector>

#include "phrasio/ParameterCollection.h"
#include "phrasio/UpdatableDir.h"

namespace vesk::phrasio {

// Gathers the parameters of a dialog CAT (its parameters file) into `collection`. False with
// the reasons appended to `errors` when the CAT or its parameters cannot be read.
bool GetParamsForDialogCat(const std::vector<UpdatableDir>& dirs, const std::string& catId,
                           ParameterCollection& collection, std::vector<std::string>& errors);

// Gathers the parameters of a visual CAT. With `includeValueFromCat`, the parameters of the
// dialog CATs that refer to the visual CAT (and so fill its values) are added too.
bool GetParamsForVisualCat(const std::vector<UpdatableDir>& dirs, const std::string& visualCatId,
                           bool includeValueFromCat, ParameterCollection& collection,
                           std::vector<std::string>& errors);

}  // namespace vesk::phrasio
