// The tracker list's conversion and figures (names to ASCII, the dictionary and array, the trie
// entries, the prefix and byte figures) for 50,000 domains, a tenth of them non-ASCII, against
// its reference in the same run: converting the same non-ASCII names with one ICU converter and
// std::sort of the same reversed names. A second benchmark sets 50,000 domains against 5,000.
// Subject and reference alternate in every iteration; figures are medians of wall-clock times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "TrackerDomainList.h"
#include "fundra/BenchFigures.h"

namespace {

using Clock = std::chrono::steady_clock;

// Domains shaped like a tracker list: a few thousand registrable names under common suffixes,
// each with some sub-domains; every tenth name has a non-ASCII label.
TrackerWorkingList makeList(size_t count) {
    static const char* const kSuffixes[] = {".com", ".net", ".io", ".co.uk", ".de", ".example"};
    std::mt19937 random(42);
    TrackerWorkingList list;
    list.reserve(count);
    for (size_t i = 0; list.size() < count; ++i) {
        std::string label;
        for (int j = 0; j < 4 + int(random() % 8); ++j) label += char('a' + random() % 26);
        std::string base = label + std::to_string(i / 7) + kSuffixes[random() % 6];
        std::string name = (i % 7 ? "cdn" + std::to_string(i % 7) + "." : "") + base;
        if (i % 10 == 0)
            name =
                "b\xC3\xBC"
                "cher" +
                std::to_string(i) + "." + base;
        list[name] = TrackerWorkingEntry{"Owner " + std::to_string(i % 500), 1, true, i % 3 == 0};
    }
    return list;
}

double referenceRun(const TrackerWorkingList& list) {
    auto t0 = Clock::now();
    PunycodeConverter converter;
    std::vector<std::string> reversed;
    reversed.reserve(list.size());
    char buffer[kPXTrackerMaxDomainLength];
    for (const auto& [name, entry] : list) {
        std::string ascii = name;
        if (px_trie_has_high_ascii(name.data(), name.size())) {
            size_t n = converter.punycodeName(name.data(), name.size(), buffer, sizeof buffer);
            ascii.assign(buffer, n);
        }
        reversed.emplace_back(ascii.rbegin(), ascii.rend());
    }
    std::sort(reversed.begin(), reversed.end());
    benchmark::DoNotOptimize(reversed.data());
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double subjectRun(const TrackerWorkingList& list) {
    auto t0 = Clock::now();
    TrackerDerivedList derived = deriveTrackerList(list);
    benchmark::DoNotOptimize(derived.uniquePrefixCount);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs `first` and `second` one after the other in every iteration and reports the medians of
// their wall-clock times (milliseconds) under the two names, and the first's over the second's.
template <class First, class Second>
void alternate(benchmark::State& state, const char* firstName, First first, const char* secondName,
               Second second) {
    std::vector<double> a, b;
    for (auto _ : state) {
        a.push_back(first());
        b.push_back(second());
    }
    const double x = BenchMedian(a), y = BenchMedian(b);
    state.counters[firstName] = x;
    state.counters[secondName] = y;
    state.counters["ratio"] = y > 0 ? x / y : 0;
}

void BM_TrackerBuild50kVersusSortAndConversion(benchmark::State& state) {
    TrackerWorkingList list = makeList(50000);
    alternate(
        state, "subject_ms", [&] { return subjectRun(list); }, "reference_ms",
        [&] { return referenceRun(list); });
}
BENCHMARK(BM_TrackerBuild50kVersusSortAndConversion)
    ->Iterations(15)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_TrackerBuild50kVersus5k(benchmark::State& state) {
    TrackerWorkingList large = makeList(50000), small = makeList(5000);
    alternate(
        state, "50k_ms", [&] { return subjectRun(large); }, "5k_ms",
        [&] { return subjectRun(small); });
}
BENCHMARK(BM_TrackerBuild50kVersus5k)
    ->Iterations(15)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
