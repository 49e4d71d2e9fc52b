/*
 * Finds test data below the directory compiled in as PATTERN_TEST_SOURCE_DIR, and compares text
 * with golden files there or rewrites them.
 */
#include "PatternTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ToolProcess.h"

std::filesystem::path PatternTestData(const std::string& relative) {
    std::filesystem::path root(PATTERN_TEST_SOURCE_DIR);
    return relative.empty() ? root : root / relative;
}

void ExpectMatchesGolden(const std::string& actual, const std::string& golden) {
    const std::filesystem::path path = PatternTestData("golden") / golden;
    // The presence of the variable decides, so even an empty value turns update mode on.
    if (std::getenv("PATTERN_UPDATE_GOLDEN")) {
        // Update mode rewrites what differs and fails for it, so a run that changed golden
        // files never passes silently.
        if (std::filesystem::exists(path) && ReadFile(path) == actual) return;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual;
        ADD_FAILURE() << "rewrote golden file " << path;
        return;
    }
    // ASSERT_TRUE leaves this helper but not the calling test, which goes on after a missing file.
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden file " << path;
    const std::string expected = ReadFile(path);
    EXPECT_TRUE(expected == actual) << "differs from " << path << "\n--- actual ---\n" << actual;
}
