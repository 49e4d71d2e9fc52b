// Loading the binary form against the XML form of the same tree of 1,000 generated CATs, and the
// metrics report over that tree against loading it. Subject and reference run in alternating
// blocks (A B A B), timed by the wall clock; the median and minimum of the per-pair ratios are
// reported:
//  - BinaryAgainstXmlLoad: "speedup_median" and "speedup_min" (XML time over binary time;
//    target: at least 2.4), and what no decoder can go below: "files_ms", the time to open and
//    read the binary files alone, and "release_ms", the time to release the loaded CATs (both
//    forms build the same model);
//  - MetricsAgainstXmlLoad: "ratio_median" and "ratio_min" (a whole "tmplforge metrics" run over
//    the loading it is made of).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "phrasio/Context.h"
#include "phrasio/FileFormat.h"
#include "phrasio/Files.h"
#include "phrasio/bench/AlternatingRatio.h"
#include "phrasio/bench/TimeProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Cat {
    std::string params;
    std::string locale;
};

// 1,000 CATs below "<root>/Templates/dialog" in XML form and the same CATs below
// "<root>/binary/dialog" in binary form.
struct GeneratedTrees {
    fs::path root;
    std::vector<Cat> xml;
    std::vector<Cat> binary;

    GeneratedTrees() {
        root = fs::temp_directory_path() /
               ("phrasio-binary-bench-" + std::to_string(std::random_device{}()));
        for (int i = 0; i < 1000; ++i) {
            std::string id = "bench#cat" + std::to_string(i);
            auto dir = root / "Templates" / "dialog" / (id + ".cat");
            fs::create_directories(dir);
            std::ofstream params(dir / "_params.cat.xml");
            params << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cat "
                      "xmlns=\"urn:korvane:names:vesk:cat:2.0\" id=\""
                   << id << "\">\n  <parameters>\n";
            for (int p = 0; p < 5; ++p) {
                params << "    <parameter name=\"p" << p
                       << "\" type=\"string\" description=\"The parameter number " << p
                       << "\" semanticConcept=\"thing\"/>\n";
            }
            params << "  </parameters>\n</cat>\n";
            std::ofstream locale(dir / "en.cat.xml");
            locale << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cat "
                      "xmlns=\"urn:korvane:names:vesk:cat:2.0\" locale=\"en\" id=\""
                   << id << "\">\n  <first>\n";
            for (int d = 0; d < 8; ++d) {
                locale << "    <dialog id=\"d" << d << "\" condition=\"p" << d % 5 << " == 'v" << d
                       << "'\">\n      <content>Dialog " << d
                       << " for <var name=\"p0\">someone</var>, number " << i
                       << ". <print>Shown</print><speak>Spoken</speak></content>\n"
                       << "      <caption>Short " << d << "</caption>\n    </dialog>\n";
            }
            locale << "    <one>\n      <dialog><content>One</content></dialog>\n"
                      "      <dialog><content>Two</content></dialog>\n    </one>\n  "
                      "</first>\n</cat>\n";
            params.close();
            locale.close();
            xml.push_back({(dir / "_params.cat.xml").string(), (dir / "en.cat.xml").string()});
            vesk::phrasio::Context context;
            auto out = root / "binary" / "dialog" / (id + ".cat");
            if (!context.LoadFiles(xml.back().params, xml.back().locale) ||
                !context.Save(out.string(), "en", vesk::phrasio::FileFormat::Binary, false)) {
                std::abort();
            }
            binary.push_back({(out / "_params.cat.bin").string(), (out / "en.cat.bin").string()});
        }
    }
    ~GeneratedTrees() { fs::remove_all(root); }
};

GeneratedTrees& Trees() {
    static GeneratedTrees trees;
    return trees;
}

double LoadAll(const std::vector<Cat>& cats, benchmark::State& state) {
    auto start = Clock::now();
    size_t loaded = 0;
    for (const auto& cat : cats) {
        vesk::phrasio::Context context;
        loaded += context.LoadFiles(cat.params, cat.locale) ? 1 : 0;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (loaded != cats.size()) state.SkipWithError("a generated CAT did not load");
    benchmark::DoNotOptimize(loaded);
    return seconds;
}

// Reads every file of the CATs whole, as the loader does, and builds nothing.
double ReadAll(const std::vector<Cat>& cats, benchmark::State& state) {
    auto start = Clock::now();
    size_t bytes = 0;
    std::string room;
    std::string_view text;
    for (const auto& cat : cats) {
        for (const std::string* path : {&cat.params, &cat.locale}) {
            if (!vesk::phrasio::ReadFileIntoRoom(AT_FDCWD, path->c_str(), UINT64_MAX, room, text))
                state.SkipWithError("unreadable");
            bytes += text.size();
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(bytes);
    return seconds;
}

// Loads every CAT as LoadAll does and times only the release of each right after its load.
double ReleaseAll(const std::vector<Cat>& cats, benchmark::State& state) {
    Clock::duration released{};
    for (const auto& cat : cats) {
        std::optional<vesk::phrasio::Context> context(std::in_place);
        if (!context->LoadFiles(cat.params, cat.locale))
            state.SkipWithError("a generated CAT did not load");
        auto start = Clock::now();
        context.reset();
        released += Clock::now() - start;
    }
    return std::chrono::duration<double>(released).count();
}

void BinaryAgainstXmlLoad(benchmark::State& state) {
    GeneratedTrees& trees = Trees();
    AlternatingRatio pairs;
    double filesTotal = 0;
    double releaseTotal = 0;
    for (auto _ : state) {
        const double binary = LoadAll(trees.binary, state);
        pairs.Add(binary, LoadAll(trees.xml, state));
        filesTotal += ReadAll(trees.binary, state);
        releaseTotal += ReleaseAll(trees.binary, state);
        state.SetIterationTime(binary);
    }
    double n = static_cast<double>(state.iterations());
    pairs.Report(state, "speedup", "xml", true);  // target: at least 2.4
    state.counters["files_ms"] = filesTotal / n * 1e3;
    state.counters["release_ms"] = releaseTotal / n * 1e3;
}
BENCHMARK(BinaryAgainstXmlLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void MetricsAgainstXmlLoad(benchmark::State& state) {
    GeneratedTrees& trees = Trees();
    const std::vector<std::string> metrics{PHRASIO_BINARY_BENCH_TMPLFORGE, "metrics",
                                           "--templateDir", (trees.root / "Templates").string()};
    AlternatingRatio pairs;
    for (auto _ : state) {
        int status = -1;
        const double seconds = TimeProgram(metrics, &status);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("tmplforge metrics did not exit with status 0");
        pairs.Add(seconds, LoadAll(trees.xml, state));
        state.SetIterationTime(seconds);
    }
    pairs.Report(state, "ratio", "xml_load");
}
BENCHMARK(MetricsAgainstXmlLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
