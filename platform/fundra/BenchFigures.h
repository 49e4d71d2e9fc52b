// What the benchmark programs share: the median of a set of timings, rounds of a subject and its
// reference run in alternation (so that load from elsewhere hits both alike), and a console
// reporter that keeps the median of each repeated benchmark. Benchmark programs only: it needs
// Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The middle value (the upper of the two middle ones of an even count); 0 for none.
inline double BenchMedian(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median (as BenchMedian), the minimum and the maximum of a set of figures; all 0 for none.
struct BenchSpread {
    double median = 0, min = 0, max = 0;

    static BenchSpread of(const std::vector<double>& values) {
        if (values.empty()) return {};
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        return {BenchMedian(values), *low, *high};
    }
};

// Wall-clock microseconds that `work` takes.
template <class Work>
double BenchWallMicros(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// One time per round of the subject and of its reference (in whatever unit the caller times;
// BenchAlternate's are microseconds a call), and their ratio (subject over reference) per round.
struct BenchRounds {
    std::vector<double> subject, reference, ratio;

    void add(double subjectMicros, double referenceMicros) {
        subject.push_back(subjectMicros);
        reference.push_back(referenceMicros);
        ratio.push_back(referenceMicros > 0 ? subjectMicros / referenceMicros : 0);
    }
    // Adds one round of `subject` and `reference`, each returning the time it took: the subject
    // runs first in even rounds and second in odd ones.
    template <class Subject, class Reference>
    void addSwapping(Subject&& subject, Reference&& reference) {
        double s, r;
        if (rounds() % 2 == 0) {
            s = subject();
            r = reference();
        } else {
            r = reference();
            s = subject();
        }
        add(s, r);
    }
    size_t rounds() const { return ratio.size(); }
    double subjectMedian() const { return BenchMedian(subject); }
    double referenceMedian() const { return BenchMedian(reference); }
    double ratioMedian() const { return BenchMedian(ratio); }
    double ratioMin() const {
        return ratio.empty() ? 0 : *std::min_element(ratio.begin(), ratio.end());
    }
    double ratioMax() const {
        return ratio.empty() ? 0 : *std::max_element(ratio.begin(), ratio.end());
    }
};

// Prints one line: "<subject> S us, <reference> R us (medians of N rounds), ratio S/R (target
// at most <target>)".
inline void BenchPrintRatio(const char* subject, const char* reference, const BenchRounds& rounds,
                            double target) {
    const double s = rounds.subjectMedian(), r = rounds.referenceMedian();
    std::printf(
        "%s %.2f us, %s %.2f us (medians of %zu rounds), ratio %.2f (target at most %.2f)\n",
        subject, s, reference, r, rounds.rounds(), r > 0 ? s / r : 0, target);
}

// Prints the program's ratio line (`report`), runs its Google Benchmark benchmarks, and prints
// the line again: the figures before and after show how the machine's load moved meanwhile.
template <class Report>
void BenchRunBetweenReports(int& argc, char** argv, Report&& report) {
    report();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    report();
}

// Sets the counters "ratio_median", "ratio_min" and "ratio_max" of the rounds' ratios.
inline void BenchSetRatioCounters(benchmark::State& state, const BenchRounds& rounds) {
    state.counters["ratio_median"] = rounds.ratioMedian();
    state.counters["ratio_min"] = rounds.ratioMin();
    state.counters["ratio_max"] = rounds.ratioMax();
}

namespace bench_figures_detail {

// Calls `work`, keeping a result it returns from being optimised away.
template <class Work>
void callKept(Work& work) {
    if constexpr (std::is_void_v<decltype(work())>) {
        work();
    } else {
        benchmark::DoNotOptimize(work());
    }
}

}  // namespace bench_figures_detail

// `rounds` rounds, each `calls` calls of the subject, then `calls` calls of the reference, each
// block timed as a whole.
template <class Subject, class Reference>
BenchRounds BenchAlternate(int rounds, int calls, Subject&& subject, Reference&& reference) {
    BenchRounds figures;
    for (int r = 0; r < rounds; ++r) {
        const double s = BenchWallMicros([&] {
            for (int i = 0; i < calls; ++i) bench_figures_detail::callKept(subject);
        });
        const double ref = BenchWallMicros([&] {
            for (int i = 0; i < calls; ++i) bench_figures_detail::callKept(reference);
        });
        figures.add(s / calls, ref / calls);
    }
    return figures;
}

// The same, where `before` runs untimed before every call of both: each call is timed alone.
template <class Subject, class Reference, class Before>
BenchRounds BenchAlternate(int rounds, int calls, Subject&& subject, Reference&& reference,
                           Before&& before) {
    BenchRounds figures;
    auto timedCalls = [&](auto& work) {
        double total = 0;
        for (int i = 0; i < calls; ++i) {
            before();
            total += BenchWallMicros([&] { bench_figures_detail::callKept(work); });
        }
        return total / calls;
    };
    for (int r = 0; r < rounds; ++r) {
        const double s = timedCalls(subject);
        figures.add(s, timedCalls(reference));
    }
    return figures;
}

// The console reporter that also keeps the median real time of every repeated benchmark
// (`->Repetitions(n)`), under its full run name ("BM_Copy/64/real_time") and under its function
// name alone ("BM_Copy", the last of its runs).
class BenchMedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            medians_[run.run_name.str()] = run.GetAdjustedRealTime();
            medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // 0 when no such benchmark ran.
    double median(const std::string& name) const {
        auto it = medians_.find(name);
        return it == medians_.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> medians_;
};
