// Preference suite write-and-read against its reference, measured in the same run: reading a
// file of the same size and replacing it atomically (temporary file, rename). Reports the ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fundra/BenchFigures.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKUserDefaults.h"

namespace {

// Times a preference write followed by two reads against a bare read and replace of a file with
// the same bytes. main creates a temporary directory, stores its path in gRoot and in the
// environment before the benchmarks run, then prints the ratio of the two medians and removes the
// directory. Both benchmarks start from filledSuite, and the reference builds its own file path
// from gRoot, so the root must be set first.
std::string gRoot;
const char* kSuite = "com.korvane.bench";

std::shared_ptr<FKUserDefaults> filledSuite() {
    auto d = FKUserDefaults::initWithSuiteName(kSuite);
    for (int i = 0; i < 40; ++i)
        d->setObject(FKValue("value number " + std::to_string(i)), "key" + std::to_string(i));
    d->setData(FKData(2048, 0x5A), "privateDatabaseData");
    d->setInteger(0, "counter");
    return d;
}

void BM_PreferenceWriteRead(benchmark::State& state) {
    auto d = filledSuite();
    int64_t i = 0;
    for (auto _ : state) {
        // The counter rises on each pass, so the stored value differs each time; the first pass
        // replaces the 0 from filledSuite with 1.
        d->setInteger(++i, "counter");
        benchmark::DoNotOptimize(d->integerForKey("key7"));
        benchmark::DoNotOptimize(d->integerForKey("counter"));
    }
    state.SetLabel(std::to_string(FKReadFile(d->filePath())->size()) + " bytes");
}

void BM_ReferenceReadAndReplace(benchmark::State& state) {
    auto d = filledSuite();
    std::string path = gRoot + "/reference.bin";
    FKData bytes = *FKReadFile(d->filePath());
    FKWriteFileAtomically(path, bytes);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = read(fd, bytes.data(), bytes.size());
        close(fd);
        benchmark::DoNotOptimize(n);
        // Flips one bit so that each replacement has new content at an unchanged size.
        bytes[bytes.size() - 1] ^= 1;
        std::string tmp = path + ".tmp";
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
        close(fd);
        rename(tmp.c_str(), path.c_str());
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

// The machine is shared: compare medians of several repetitions.
BENCHMARK(BM_PreferenceWriteRead)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceReadAndReplace)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/fundra-bench-XXXXXX";
    // mkdtemp fills in the X characters in place, so pattern must be a writable array.
    if (!mkdtemp(pattern)) return 1;
    gRoot = pattern;
    setenv("NERITH_ROOT", gRoot.c_str(), 1);
    // Interleave the repetitions of both, so that load from elsewhere hits them alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Goes right after the program name, ahead of the caller's own arguments.
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    BenchMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double suite = reporter.median("BM_PreferenceWriteRead");
    double reference = reporter.median("BM_ReferenceReadAndReplace");
    // Without a positive reference median there is nothing to divide by, so no ratio is printed.
    if (reference > 0)
        std::printf(
            "preference write+read / file read+atomic replace (medians): %.2fx (target <= 1.5x)\n",
            suite / reference);
    FKFileManager::defaultManager()->removeItemAtPath(gRoot);
    return 0;
}
