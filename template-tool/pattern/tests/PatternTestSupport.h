#pragma once

#include <filesystem>
#include <string>

// The test data of the pattern command (schemas, template trees, golden files).
std::filesystem::path PatternTestData(const std::string& relative = {});

// Compares `actual` with the golden file (relative to the golden directory). With the
// environment variable PATTERN_UPDATE_GOLDEN set, writes the golden file instead.
void ExpectMatchesGolden(const std::string& actual, const std::string& golden);
