#pragma once

#include <string>
#include <vector>

namespace vesk::phrasio {

// One template test: an execute request for a CAT or a pattern and what its answer must hold.
//
// Tests live in the template tree, one JSON file per CAT or pattern:
//   <root>/test/dialog/<CAT id>.json    <root>/test/pattern/<pattern id>.json
// each an object {"tests": [<test>, ...]} where a test is
//   {"name": "sunny",                      required, unique in the file
//    "locale": "en",                       required
//    "parameters": {...},                  optional request parameters
//    "randomSeed": 7,                      optional
//    "enabled": true,                      optional, true by default
//    "expect": {"dialogIds": ["a", "b"],   optional: the ids of the chosen dialogs, in order
//               "text": "..."}}            optional: the answer's text (dialog texts joined by " ")
class TestCase {
  public:
    std::string id;  // CAT id or pattern id
    bool pattern = false;
    std::string name;
    std::string locale;
    std::string parametersJson;  // empty when none
    bool hasSeed = false;
    uint32_t randomSeed = 0;
    bool enabled = true;
    bool expectIds = false;
    std::vector<std::string> expectedIds;
    bool expectText = false;
    std::string expectedText;
    std::string sourcePath;

    // "<id> [<locale>] <name>".
    std::string ToString() const;
    bool IsEnabled() const { return enabled; }
};

// Test files larger than this are refused.
inline constexpr uint64_t kMaxTestFileSize = 4 * 1024 * 1024;

class TestSuite {
  public:
    // `verbose`: the runner logs every request and result at debug level.
    explicit TestSuite(bool verbose) : verbose_(verbose) {}

    // Adds the tests of the CAT (or, with `pattern`, the pattern) `id` of the template tree; an
    // empty id adds every test of the tree. Non-empty `locale` and `testName` keep only the tests
    // with that locale and that name. Files that cannot be read are kept as load errors.
    void LoadTests(const std::string& templateDir, const std::string& id, bool pattern,
                   const std::string& locale, const std::string& testName);

    const std::vector<TestCase>& GetTests() const { return tests_; }
    const std::vector<std::string>& GetLoadErrors() const { return loadErrors_; }
    const std::string& GetTemplateDir() const { return templateDir_; }
    bool IsVerbose() const { return verbose_; }

  private:
    void LoadFile(const std::string& path, const std::string& id, bool pattern,
                  const std::string& locale, const std::string& testName);

    bool verbose_;
    std::string templateDir_;
    std::vector<TestCase> tests_;
    std::vector<std::string> loadErrors_;
};

}  // namespace vesk::phrasio
