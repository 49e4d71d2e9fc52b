// Cost of the engine against plain references measured in the same run, subject and reference
// in alternating blocks (A B A B) timed by the wall clock, with the median and minimum of the
// per-pair ratios:
//  - a cold "tmplforge execute" of an example CAT against starting a trivial program (a run
//    whose exit status is not 0 fails the benchmark: an error exits fast);
//  - loading a tree of 1,000 generated CATs against "xmllint --noout" over the same files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "phrasio/Context.h"
#include "phrasio/TemplateTree.h"
#include "phrasio/bench/AlternatingRatio.h"
#include "phrasio/bench/TimeProgram.h"

namespace {

using Clock = std::chrono::steady_clock;

void ColdExecuteAgainstTrivialProcess(benchmark::State& state) {
    const std::vector<std::string> execute{
        PHRASIO_BENCH_TMPLFORGE,
        "execute",
        "--templateDir",
        PHRASIO_BENCH_EXAMPLES,
        "--catId",
        "weather#forecast",
        "--locale",
        "en",
        "--params",
        R"({"city": "Paris", "condition": "sunny", "temperature": 21})",
        "--randomSeed",
        "7"};
    const std::vector<std::string> trivial{"/bin/true"};
    AlternatingRatio pairs;
    std::vector<double> added;
    for (auto _ : state) {
        int status = -1;
        const double seconds = TimeProgram(execute, &status);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tmplforge execute did not exit with status 0");
            break;
        }
        const double reference = TimeProgram(trivial);
        pairs.Add(seconds, reference);
        added.push_back(seconds - reference);
        state.SetIterationTime(seconds);
    }
    pairs.Report(state, "ratio", "trivial");
    state.counters["added_ms"] = AlternatingRatio::Median(added) * 1e3;  // target: at most 5
}
BENCHMARK(ColdExecuteAgainstTrivialProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// 1,000 CATs, each with a parameters file and an English locale file of a few dozen lines.
struct GeneratedTree {
    std::filesystem::path root;
    std::vector<std::pair<std::string, std::string>> cats;  // params path, locale path
    std::vector<std::string> files;

    GeneratedTree() {
        root = std::filesystem::temp_directory_path() /
               ("phrasio-bench-" + std::to_string(std::random_device{}()));
        for (int i = 0; i < 1000; ++i) {
            std::string id = "bench#cat" + std::to_string(i);
            auto dir = root / "dialog" / (id + ".cat");
            std::filesystem::create_directories(dir);
            std::ofstream params(dir / "_params.cat.xml");
            params << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cat "
                      "xmlns=\"urn:korvane:names:vesk:cat:2.0\" id=\""
                   << id << "\">\n  <parameters>\n";
            for (int p = 0; p < 5; ++p)
                params << "    <parameter name=\"p" << p << "\" type=\"string\"/>\n";
            params << "  </parameters>\n</cat>\n";
            std::ofstream locale(dir / "en.cat.xml");
            locale << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cat "
                      "xmlns=\"urn:korvane:names:vesk:cat:2.0\" "
                      "locale=\"en\" id=\""
                   << id << "\">\n  <first>\n";
            for (int d = 0; d < 8; ++d) {
                locale << "    <dialog id=\"d" << d << "\" condition=\"p" << d % 5 << " == 'v" << d
                       << "'\">\n"
                       << "      <content>Dialog " << d
                       << " for <var name=\"p0\">someone</var>, number " << i
                       << ".</content>\n      <caption>Short " << d
                       << "</caption>\n    </dialog>\n";
            }
            locale << "    <one>\n      <dialog><content>One</content></dialog>\n"
                      "      <dialog><content>Two</content></dialog>\n    </one>\n  "
                      "</first>\n</cat>\n";
            cats.emplace_back((dir / "_params.cat.xml").string(), (dir / "en.cat.xml").string());
            files.push_back(cats.back().first);
            files.push_back(cats.back().second);
        }
    }
    ~GeneratedTree() { std::filesystem::remove_all(root); }
};

void LoadTreeAgainstXmllint(benchmark::State& state) {
    static GeneratedTree tree;
    std::vector<std::string> xmllint{"xmllint", "--noout"};
    xmllint.insert(xmllint.end(), tree.files.begin(), tree.files.end());
    AlternatingRatio pairs;
    for (auto _ : state) {
        auto start = Clock::now();
        size_t loaded = 0;
        for (const auto& [params, locale] : tree.cats) {
            vesk::phrasio::Context context;
            loaded += context.LoadFiles(params, locale) ? 1 : 0;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (loaded != tree.cats.size()) state.SkipWithError("a generated CAT did not load");
        benchmark::DoNotOptimize(loaded);
        pairs.Add(seconds, TimeProgram(xmllint));
        state.SetIterationTime(seconds);
    }
    pairs.Report(state, "ratio", "xmllint");  // target: at most 1
}
BENCHMARK(LoadTreeAgainstXmllint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
