// Testing face of the configuration bag: write a profile's values and read the journal.
#pragma once

#include <string>
#include <vector>

#include "fundra/FKValue.h"

// Replaces the values of the profile and version (nothing removes the bag).
bool QSVTestingWriteBag(const std::string& profile, const std::string& version,
                        const FKValue& values);
// Every read since the journal was cleared, "<profile> <version> <key>" each.
std::vector<std::string> QSVTestingReads();
void QSVTestingClearReads();
