#pragma once

#include <string>

// Expands a dialog CAT of one locale into all its variants and prints them as JSON on standard
// output, or writes them to "<outputDir>/<catId>#<locale>.csv". The variants are written as
// they are made, so memory does not grow with their number; a CAT with more variants than the
// engine's limit is reported and nothing is written.
bool ExpandTemplate(const std::string& templateDir, const std::string& parameters,
                    const std::string& catId, const std::string& locale,
                    const std::string& outputDir, bool json, bool evaluateConditions,
                    bool expandOptions, bool richResult);
