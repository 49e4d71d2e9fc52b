// List helpers of the identifier library.
#pragma once

#include <functional>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

// The block's results in order; an absent result becomes the null object.
FKArray lg_map(const FKArray& array, const std::function<FKValue(const FKValue&)>& block);
// Nested lists copied deeply; other elements kept.
FKArray lg_deepCopy(const FKArray& array);
// Runs of adjacent dictionaries merged into one each (later keys win); other elements kept.
FKArray lg_condensedArray(const FKArray& array);
// Every element must be the null object, a dictionary or a promise; otherwise configuration
// error 108 for the first wrong element.
FKErrorPtr lg_verifyEventData(const FKArray& array);
