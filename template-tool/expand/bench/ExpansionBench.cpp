// Streamed expansion of a CAT of n slots by k alternatives into CSV rows, against writing the
// same rows already made (the file writes underneath). Reports variants per second and the peak
// memory of the run: the streamed expansion holds one variant at a time, so its peak stays flat
// while the product of alternatives grows.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "expand/CsvTable.h"
#include "phrasio/Expansion.h"

using namespace vesk::phrasio;

namespace {

// Peak resident memory in KiB since the last reset (VmHWM).
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

class RowSink : public ExpansionSink {
  public:
    explicit RowSink(std::FILE* out) : out_(out) {}
    bool BeginKey(const std::string& key, uint64_t) override {
        return CsvTable::WriteRow(out_, {key});
    }
    bool AddVariant(const ExpansionVariant& variant) override {
        ++variants;
        bytes += variant.print.size() + variant.speak.size();
        return CsvTable::WriteRow(out_, {"", variant.print, variant.speak});
    }
    bool EndKey() override { return true; }
    uint64_t variants = 0;
    uint64_t bytes = 0;

  private:
    std::FILE* out_;
};

std::filesystem::path MakeTree(int slots, int alternatives) {
    auto root = std::filesystem::temp_directory_path() /
                ("tmplforge-expand-bench-" + std::to_string(::getpid()) + "-" +
                 std::to_string(slots) + "x" + std::to_string(alternatives));
    std::filesystem::create_directories(root / "dialog/n.cat");
    std::string body = "<cat xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\">\n<all>\n";
    for (int s = 0; s < slots; ++s) {
        body += "<one>";
        for (int a = 0; a < alternatives; ++a) {
            body += "<dialog><content>slot " + std::to_string(s) + ", choice " + std::to_string(a) +
                    ".</content></dialog>";
        }
        body += "</one>\n";
    }
    std::ofstream(root / "dialog/n.cat/en.cat.xml") << body << "</all>\n</cat>\n";
    return root;
}

void BM_StreamedExpansion(benchmark::State& state) {
    const int slots = static_cast<int>(state.range(0));
    const int alternatives = static_cast<int>(state.range(1));
    const auto root = MakeTree(slots, alternatives);
    auto context = PrepareRequestFromJson(
        "{\"templateDir\": \"" + root.string() + "\", \"catId\": \"n\", \"locale\": \"en\"}", "",
        "", "");
    if (!context->GetFile()) {
        state.SkipWithError("the generated CAT did not load");
        return;
    }
    ExpansionOptions options;
    options.expandOptions = true;
    std::FILE* sink = std::fopen("/dev/null", "w");
    const long baseline = PeakKiB();
    ResetPeak();
    uint64_t variants = 0;
    double expansionSeconds = 0;
    double referenceSeconds = 0;
    long peak = 0;
    for (auto _ : state) {
        RowSink rows(sink);
        std::string error;
        auto start = std::chrono::steady_clock::now();
        if (!ExpandFile(*context, options, rows, &error)) state.SkipWithError(error.c_str());
        expansionSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = std::max(peak, PeakKiB());
        variants += rows.variants;

        // Reference: the same number of rows of the same size, already made.
        const std::string text(rows.bytes / (rows.variants ? rows.variants : 1) / 2, 'x');
        start = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < rows.variants; ++i) CsvTable::WriteRow(sink, {"", text, text});
        referenceSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::fclose(sink);
    std::filesystem::remove_all(root);
    state.counters["variants_per_s"] =
        benchmark::Counter(static_cast<double>(variants) / expansionSeconds);
    state.counters["peak_KiB"] = static_cast<double>(peak);
    state.counters["baseline_KiB"] = static_cast<double>(baseline);
    state.counters["ratio_to_writes"] = expansionSeconds / referenceSeconds;
}
// n slots by k alternatives: k^n variants, from ten thousand to a million.
BENCHMARK(BM_StreamedExpansion)
    ->Args({4, 10})
    ->Args({5, 10})
    ->Args({6, 10})
    ->Args({19, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
