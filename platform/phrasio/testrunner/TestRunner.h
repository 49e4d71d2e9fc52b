#pragma once

#include <string>

#include "phrasio/testrunner/TestSuite.h"

namespace vesk::phrasio {

// Runs the enabled tests of a suite through the engine and reports each on standard output
// ("PASS: <test>", "FAIL: <test>: <reason>", "SKIP: <test> [Disabled]"). With a non-empty
// `outputJson` path the results are also written there (replaced atomically) as
//   {"passed": n, "failed": n, "skipped": n, "errors": [<load error>, ...],
//    "results": [{"test": "<test>", "status": "passed|failed|skipped", "message": "..."}]}
class TestRunner {
  public:
    // True when the suite had tests, none failed and no test file was unreadable.
    static bool RunTestSuite(const TestSuite& suite, const std::string& outputJson);
};

}  // namespace vesk::phrasio
