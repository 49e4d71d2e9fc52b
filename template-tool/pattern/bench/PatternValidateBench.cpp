// Validating 1,000 patterns of one schema: the schema must be parsed once for the whole run, so
// validation should cost little more than reading and parsing the pattern files themselves. The
// reference is a plain read of the same files; the ratio is reported with the schema parse count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "phrasio/Context.h"
#include "phrasio/File.h"
#include "phrasio/Files.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/pattern/PatternFile.h"
#include "phrasio/pattern/PatternRegistry.h"

using namespace vesk::phrasio;
namespace fs = std::filesystem;

namespace {

// Shared by the generator, both timed loops and the counter, so validation and the plain read
// cover the same files, P0 to P999.
constexpr int kPatterns = 1000;

// Removes the generated tree when the program ends.
struct TreeDir {
    fs::path path;
    ~TreeDir() {
        // Destructors are noexcept by default, so an exception here would end the program. This
        // overload of remove_all puts a failure into ec instead.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The first call writes the schema and the pattern files, and later calls just return the path.
// The benchmark calls it before it starts a clock, so writing the files is not part of either
// time.
const fs::path& Tree() {
    static const TreeDir root{[] {
        // The process id keeps two runs at the same time from sharing, and at exit deleting, one
        // directory.
        fs::path dir = fs::temp_directory_path() / ("pattern-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "schema");
        fs::create_directories(dir / "pattern");
        // The temporary stream closes at the end of the statement, so the schema is complete on
        // disk before anything reads it. The patterns below contain Header and Body and leave out
        // Footer, the DefaultOff group.
        std::ofstream(dir / "schema/Bench.patternschema")
            << "name: Bench\ngroups:\n"
               "  - name: Header\n    usage: Required\n"
               "    visual:\n      - name: PrimaryHeader\n        usage: Required\n"
               "  - name: Body\n    usage: DefaultOn\n"
               "    visual:\n      - name: SimpleItem\n        usage: Required\n"
               "  - name: Footer\n    usage: DefaultOff\n";
        for (int i = 0; i < kPatterns; ++i) {
            // The file name and the id attribute come from the same number: 7 gives P7.patternxml
            // with id "P7", the id the benchmark loads.
            std::ofstream(dir / "pattern" / ("P" + std::to_string(i) + ".patternxml"))
                << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                   "<pattern xmlns=\"urn:korvane:names:vesk:pattern:1.0\" type=\"Bench\" id=\"P"
                << i << "\">\n  <group name=\"Header\">\n  </group>\n"
                << "  <group name=\"Body\">\n  </group>\n</pattern>\n";
        }
        return dir;
    }()};
    return root.path;
}

double ReadAllSeconds() {
    const auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    for (int i = 0; i < kPatterns; ++i) {
        bytes += ReadFileToString(
                     (Tree() / "pattern" / ("P" + std::to_string(i) + ".patternxml")).string())
                     .size();
    }
    // Keeps the compiler from treating the sum, and with it the reads, as unused.
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ValidateThousandPatterns(benchmark::State& state) {
    const auto dirs = GetTemplateDirs(Tree().string(), false);
    // Starts the run with an empty schema cache. The cache is not cleared again between
    // iterations, so the parses counted below are those of the whole run.
    PatternRegistry::ClearCache();
    const unsigned long parsesBefore = PatternRegistry::ParseCount();
    double validateSeconds = 0;
    double referenceSeconds = 0;
    bool allClean = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPatterns; ++i) {
            // Every pattern gets a context of its own, so a schema parsed for one pattern can't
            // reach the next one through the context.
            Context context(dirs);
            context.SetFile(std::make_shared<File>());
            auto pattern = PatternFile::LoadFromId(context, "P" + std::to_string(i),
                                                   PatternSettingsOptions::Default);
            // allClean stands last on purpose: with it first, one failure would short-circuit the
            // remaining Validate calls and make the run look faster. A null pattern skips Validate
            // and counts as a failure.
            allClean = pattern && pattern->Validate(context) && allClean;
        }
        validateSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The library's own time for an iteration includes this read as well, so the ratio is
        // built from the two sums kept here.
        referenceSeconds += ReadAllSeconds();
    }
    state.counters["patterns"] = kPatterns;
    state.counters["schema_parses"] =
        static_cast<double>(PatternRegistry::ParseCount() - parsesBefore);
    // 3 s of validation against 2 s of reading gives 1.5. The test for zero avoids a division by
    // zero.
    state.counters["ratio_to_plain_read"] =
        referenceSeconds > 0 ? validateSeconds / referenceSeconds : 0;
    if (!allClean) state.SkipWithError("a benchmark pattern did not validate");
}
// Five iterations make 5,000 validations and 5,000 plain reads per run.
BENCHMARK(BM_ValidateThousandPatterns)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
