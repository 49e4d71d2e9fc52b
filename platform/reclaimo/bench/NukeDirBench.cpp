// Clearing a directory of 100,000 files with nuke_dir against `rm -r` of an identical tree, in
// alternating rounds. The cost of starting `rm` (timed on an empty directory in the same round)
// is taken off the reference, so that only the removal work is compared.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TimeProgram.h"
#include "reclaimo/ReclaimoFiles.h"

namespace {

constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 1000;

void makeTree(const std::string& dir) {
    std::filesystem::create_directories(dir);
    for (int d = 0; d < kDirectories; ++d) {
        std::string sub = dir + "/d" + std::to_string(d);
        ::mkdir(sub.c_str(), 0755);
        int fd = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY);
        for (int f = 0; f < kFilesPerDirectory; ++f) {
            std::string name = "f" + std::to_string(f);
            int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (file >= 0) ::close(file);
        }
        ::close(fd);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_NukeDirAgainstRmR(benchmark::State& state) {
    char pattern[] = "/tmp/nukebench-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    ::setenv("NERITH_ROOT", root.c_str(), 1);
    std::vector<double> subject, reference, ratios;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            makeTree(root + "/a");
            makeTree(root + "/b");
            std::filesystem::create_directories(root + "/empty");
            double spawn = TimeProgram({"rm", "-r", root + "/empty"});
            auto timeNuke = [&] {
                auto start = std::chrono::steady_clock::now();
                nuke_dir("/a", 0);
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                    .count();
            };
            double s, r;
            if (round % 2 == 0) {
                s = timeNuke();
                r = TimeProgram({"rm", "-r", root + "/b"}) - spawn;
            } else {
                r = TimeProgram({"rm", "-r", root + "/b"}) - spawn;
                s = timeNuke();
            }
            subject.push_back(s);
            reference.push_back(r);
            ratios.push_back(s / r);
            std::filesystem::remove_all(root + "/a");
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    state.counters["nuke_dir_files_per_s"] = (kDirectories * kFilesPerDirectory) / median(subject);
    state.counters["rm_r_files_per_s"] = (kDirectories * kFilesPerDirectory) / median(reference);
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_NukeDirAgainstRmR)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
