// Dictionary files of the installation library.
#pragma once

#include <cstdint>

#include "fundra/FKError.h"
#include "fundra/FKPropertyListSerialization.h"
#include "fundra/FKURL.h"
#include "fundra/FKValue.h"

// Reads and writes dictionaries as property-list files, reporting details of a failure through the
// trailing error pointer. Dictionaries travel as plain FKValue, so the signatures alone do not
// stop a caller from passing another kind of value.
FKValue ZT_dictionaryWithContentsOfURL(const FKURLPtr& url, uint64_t options, FKErrorPtr* error);
bool ZT_writeToURL(const FKValue& dictionary, const FKURLPtr& url, FKPropertyListFormat format,
                   uint64_t options, FKErrorPtr* error);
// Shares its name with the FKData writer; the extra format argument tells the overloads apart.
bool ZT_writeAtomicallyToURLMatchingCurrentFileMetadata(const FKValue& dictionary,
                                                        const FKURLPtr& url,
                                                        FKPropertyListFormat format,
                                                        FKErrorPtr* error);
