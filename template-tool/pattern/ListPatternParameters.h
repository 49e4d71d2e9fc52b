#pragma once

#include <string>

#include "params/WriteParameterList.h"
#include "phrasio/pattern/GetParamsForPattern.h"

// Prints the parameters of one pattern, reporting every name that its files define with
// different types. False only when the pattern cannot be loaded.
bool ListPatternParameters(const std::string& templateRoot, const std::string& patternId,
                           vesk::phrasio::ComputedParametersMode mode, bool includeSettings,
                           bool includeValueFromCat, ParameterListFormat format);
