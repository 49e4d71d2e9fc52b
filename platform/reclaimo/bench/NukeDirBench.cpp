// Clearing a directory of 100,000 files with nuke_dir against `rm -r` of an identical tree, in
// alternating rounds. The cost of starting `rm` (timed on an empty directory in the same round)
// is taken off the reference, so that only the removal work is compared.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TimeProgram.h"
#include "fundra/BenchFigures.h"
#include "reclaimo/ReclaimoFiles.h"

namespace {

// Together these give 100 × 1000 = 100,000 files. Both rates below use the same product, so
// changing either constant keeps the figures consistent.
constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 1000;

void makeTree(const std::string& dir) {
    std::filesystem::create_directories(dir);
    for (int d = 0; d < kDirectories; ++d) {
        std::string sub = dir + "/d" + std::to_string(d);
        ::mkdir(sub.c_str(), 0755);
        // Files are created relative to this descriptor, so the path of the sub-directory is not
        // resolved again for each of its 1000 files.
        int fd = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY);
        for (int f = 0; f < kFilesPerDirectory; ++f) {
            std::string name = "f" + std::to_string(f);
            int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (file >= 0) ::close(file);
        }
        ::close(fd);
    }
}

void BM_NukeDirAgainstRmR(benchmark::State& state) {
    char pattern[] = "/tmp/nukebench-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    ::setenv("NERITH_ROOT", root.c_str(), 1);
    BenchRounds rounds;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            makeTree(root + "/a");
            makeTree(root + "/b");
            std::filesystem::create_directories(root + "/empty");
            // Timed anew in each round and captured by reference, so the reference lambda
            // subtracts the start-up cost of its own round.
            double spawn = TimeProgram({"rm", "-r", root + "/empty"});
            auto timeNuke = [&] {
                auto start = std::chrono::steady_clock::now();
                // Flag 0 removes the sub-directories as well as the files, which is what `rm -r`
                // does below the top.
                nuke_dir("/a", 0);
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                    .count();
            };
            rounds.addSwapping(timeNuke, [&] {
                return TimeProgram({"rm", "-r", root + "/b"}) - spawn;
            });
            // nuke_dir leaves the top directory itself in place, so it is removed here, outside
            // the timed part.
            std::filesystem::remove_all(root + "/a");
        }
    }
    // The error_code overload keeps a failed clean-up from throwing after the measurements are
    // done.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    state.counters["nuke_dir_files_per_s"] =
        (kDirectories * kFilesPerDirectory) / rounds.subjectMedian();
    state.counters["rm_r_files_per_s"] =
        (kDirectories * kFilesPerDirectory) / rounds.referenceMedian();
    BenchSetRatioCounters(state, rounds);
}
BENCHMARK(BM_NukeDirAgainstRmR)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
