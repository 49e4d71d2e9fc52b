// The framework's resources: localised texts (the key is its own text here; no translations
// are shipped) and the languages prompts use.
#pragma once

#include <string>
#include <vector>

void PXResourcesSetPreferredLanguages(const std::vector<std::string>& languages);
std::vector<std::string> PXResourcesCopyPreferredLanguages();
std::string PXResourcesCopyLocalizedNSString(const std::string& key, const std::string& value);
