// Whole-tree validation of generated CATs against the XML parse alone (xmllint --noout over the
// same files): the ratio says what the engine's loading and checks cost on top of reading XML.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "phrasio/bench/TimeProgram.h"

namespace {

// Each CAT adds two XML files, so 1000 of them put 2000 paths on the xmllint command line, which
// counts against the system's limit on argument length.
constexpr int kCatCount = 1000;

// Owns a generated template tree on disk: the constructor writes it and the destructor deletes it.
// The .catschema is YAML, which xmllint cannot parse, so it is written without Write and stays out
// of files.
struct Tree {
    std::filesystem::path root;
    std::vector<std::string> files;

    Tree() {
        // The process id keeps two runs at the same time from writing to, or deleting, each
        // other's tree.
        root = std::filesystem::temp_directory_path() /
               ("tmplforge-validate-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "schema");
        std::ofstream(root / "schema/dialog.Place.catschema")
            << "properties:\n  - name: city\n    type: string\n  - name: country\n"
               "    type: string\n";
        for (int i = 0; i < kCatCount; ++i) {
            const auto dir = root / "dialog" / ("bench#cat" + std::to_string(i) + ".cat");
            std::filesystem::create_directories(dir);
            Write(dir / "_params.cat.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\">\n  <parameters>\n"
                  "    <parameter name=\"place\" type=\"dialog.Place\"/>\n"
                  "    <parameter name=\"count\" type=\"number\"/>\n"
                  "    <parameter name=\"soon\" type=\"boolean\"/>\n"
                  "  </parameters>\n</cat>\n");
            std::string body =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\">\n"
                "  <variable name=\"where\"><var name=\"place.city\">here</var></variable>\n"
                "  <all>\n";
            // Twelve groups of two give 24 dialogs per CAT, with ids from d0a to d11b that do not
            // repeat. The variable and all three parameters are used, because validate exits with
            // 1 on warnings too, and an unused variable is one.
            for (int d = 0; d < 12; ++d) {
                body += "    <one>\n      <dialog id=\"d" + std::to_string(d) +
                        "a\" condition=\"soon\"><content>Soon in <var name=\"where\"/>, " +
                        "<var name=\"count\"/> items.</content></dialog>\n" +
                        "      <dialog id=\"d" + std::to_string(d) +
                        "b\"><content>Now in <var name=\"place.country\"/>.</content>" +
                        "</dialog>\n    </one>\n";
            }
            body += "  </all>\n</cat>\n";
            Write(dir / "en.cat.xml", body);
        }
    }
    // The error_code overload does not throw on a failed delete; an exception leaving a destructor
    // would end the program.
    ~Tree() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    void Write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
        files.push_back(path.string());
    }
};

void BM_ValidateTreeAgainstXmllint(benchmark::State& state) {
    // Static, so the tree is built once, before the timed loop, and lasts until the program exits
    // even if the library calls this function again.
    static Tree tree;
    std::vector<std::string> xmllint{"xmllint", "--noout"};
    xmllint.insert(xmllint.end(), tree.files.begin(), tree.files.end());
    const std::vector<std::string> validate{TMPLFORGE_PATH, "validate", "--templateDir",
                                            tree.root.string(), "--quiet"};
    double validateTotal = 0;
    double xmllintTotal = 0;
    for (auto _ : state) {
        int status = 0;
        // Both programs report through the same status, so it must be tested before the second
        // call.
        const double ours = TimeProgram(validate, &status);
        if (status != 0) state.SkipWithError("tmplforge validate failed on the generated tree");
        const double reference = TimeProgram(xmllint, &status);
        if (status != 0) state.SkipWithError("xmllint failed (is libxml2-utils installed?)");
        validateTotal += ours;
        xmllintTotal += reference;
        state.SetIterationTime(ours);
    }
    state.counters["cats"] = kCatCount;
    state.counters["validate_s"] = validateTotal / static_cast<double>(state.iterations());
    state.counters["xmllint_s"] = xmllintTotal / static_cast<double>(state.iterations());
    // The ratio is taken from the totals: 6 s against 2 s gives 3. A zero reference total gives 0
    // instead of a division by zero.
    state.counters["ratio"] = xmllintTotal > 0 ? validateTotal / xmllintTotal : 0;
}
// The work happens in child processes, so the measured time is handed over by SetIterationTime
// instead of being taken from this process.
BENCHMARK(BM_ValidateTreeAgainstXmllint)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
