// For the template benchmarks: the subject and its reference run in alternating blocks (A B A B
// ...), each block timed by the wall clock, and the ratio of every pair is kept, so that the
// median and the minimum of the ratios (not of totals that a slow phase could skew) are reported.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// Wall-clock seconds `work` takes.
template <typename Work>
double WallSeconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class AlternatingRatio {
  public:
    // One pair: the subject's block and the reference's block, in that order.
    void Add(double subjectSeconds, double referenceSeconds) {
        subject_.push_back(subjectSeconds);
        reference_.push_back(referenceSeconds);
        ratios_.push_back(referenceSeconds > 0 ? subjectSeconds / referenceSeconds : 0);
    }

    // Sets "<name>_median" and "<name>_min" of the ratios (subject over reference, or the
    // inverse with `inverse`, for a speed-up), and the median milliseconds of both blocks.
    void Report(benchmark::State& state, const std::string& name, const std::string& reference,
                bool inverse = false) const {
        std::vector<double> ratios = ratios_;
        if (inverse) {
            for (double& r : ratios) r = r > 0 ? 1 / r : 0;
        }
        state.counters[name + "_median"] = Median(ratios);
        state.counters[name + "_min"] =
            ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
        state.counters["subject_ms"] = Median(subject_) * 1e3;
        state.counters[reference + "_ms"] = Median(reference_) * 1e3;
    }

    static double Median(std::vector<double> values) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

  private:
    std::vector<double> subject_;
    std::vector<double> reference_;
    std::vector<double> ratios_;
};
