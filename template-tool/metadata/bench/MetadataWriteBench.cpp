// Measures "metadata write" over a generated corpus (categories x locales VOC files) twice, each
// against a reference doing the same work in the same run, subject and reference in alternating
// blocks (A B A B) timed by the wall clock, and prints the median and minimum of the ratios:
//  - into an empty output, against reading the sources and writing as many files of the same
//    sizes through a temporary file and a rename (target: at most 1.5);
//  - re-run over unchanged output, against the engine's own file reader over the sources, read in
//    the order the command reads them (target: at most 3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/WriteMetadataFromVoc.h"
#include "phrasio/Files.h"
#include "phrasio/bench/AlternatingRatio.h"
#include "phrasio/metadata/RegularFile.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCategories = 200;
constexpr int kLocales = 20;
constexpr int kValuesPerFile = 12;

struct Corpus {
    fs::path root;
    fs::path sourceDir;
    fs::path templateDir;
    // The sources, and the files the command writes, in the order the command reads them: locale
    // by locale (in name order), each locale's categories in the order of the configuration.
    std::vector<std::string> vocFiles;
    std::vector<std::string> outputFiles;
    // The sources category by category, as they lie in the tree (a reading order that keeps
    // each category's directories warm, which the command's order cannot).
    std::vector<std::string> vocFilesByCategory;
};

std::string LocaleName(int index) {
    static const char* languages[] = {"en", "fr", "de", "es", "it", "ja", "zh", "pt", "nl", "sv"};
    std::string language = languages[index % 10];
    return index < 10 ? language : language + "_" + (index % 2 ? "GB" : "CA");
}

Corpus& SharedCorpus() {
    static Corpus corpus = [] {
        Corpus c;
        c.root = fs::temp_directory_path() / ("metadata-bench-" + std::to_string(::getpid()));
        c.sourceDir = c.root / "voc";
        c.templateDir = c.root / "templates";
        fs::create_directories(c.templateDir / "metadata");
        // The configuration names every category and locale, as a template tree's would.
        std::ofstream config(c.templateDir / "metadata/dialog-metadata.yaml");
        config << "categories:\n";
        for (int category = 0; category < kCategories; ++category) {
            config << "  - category" << category
                   << ":\n      allowUnbounded: " << (category % 2 ? "true" : "false") << "\n";
        }
        config << "locales:\n";
        for (int locale = 0; locale < kLocales; ++locale)
            config << "  - " << LocaleName(locale) << "\n";
        config.close();
        for (int category = 0; category < kCategories; ++category) {
            const std::string name = "category" + std::to_string(category);
            for (int locale = 0; locale < kLocales; ++locale) {
                std::string localeName = LocaleName(locale);
                fs::path dir = c.sourceDir / name / localeName.substr(0, 2);
                if (localeName.size() > 2) dir /= (locale % 2 ? "gb" : "ca");
                fs::create_directories(dir);
                fs::path file = dir / (name + ".voc");
                std::ofstream out(file);
                out << "; generated vocabulary\n";
                for (int value = 0; value < kValuesPerFile; ++value) {
                    out << "value" << value << " ; comment\n"
                        << "    phrase " << value << " [d; degree=" << value
                        << ", form=two words] [d; degree=" << value + 1 << "]\n"
                        << "    other phrase {note} [d]\n";
                }
                c.vocFilesByCategory.push_back(file.string());
            }
        }
        std::vector<std::string> locales;
        for (int locale = 0; locale < kLocales; ++locale) locales.push_back(LocaleName(locale));
        std::sort(locales.begin(), locales.end());
        for (const std::string& locale : locales) {
            for (int category = 0; category < kCategories; ++category) {
                const std::string name = "category" + std::to_string(category);
                fs::path dir = c.sourceDir / name / locale.substr(0, 2);
                if (locale.size() > 2) dir /= (locale.substr(3) == "GB" ? "gb" : "ca");
                c.vocFiles.push_back((dir / (name + ".voc")).string());
                c.outputFiles.push_back(
                    (c.templateDir / "metadata" / (name + ".dtag") / (locale + ".json")).string());
            }
        }
        return c;
    }();
    return corpus;
}

// The engine's own file reader over `files` (the sources of the corpus, in the command's order
// unless said otherwise).
size_t ReadCorpus(const std::vector<std::string>& files) {
    size_t bytes = 0;
    std::string text;
    for (const std::string& path : files) {
        if (vesk::phrasio::ReadRegularFile(path, 64 << 20, text) ==
            vesk::phrasio::RegularFileStatus::kRead) {
            bytes += text.size();
        }
    }
    return bytes;
}

bool WriteCorpusMetadata(const Corpus& corpus) {
    MetadataOptions options;
    options.mTemplateDir = corpus.templateDir.string();
    options.mAssistantDir = corpus.sourceDir.string();
    options.mAssistantDirGiven = true;
    return WriteMetadataFromVoc(options);
}

// The files the command writes below "metadata" (its configuration aside): path relative to the
// template directory, and size.
std::vector<std::pair<std::string, size_t>> WrittenFiles(const Corpus& corpus) {
    std::vector<std::pair<std::string, size_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(corpus.templateDir / "metadata")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        files.emplace_back(fs::relative(entry.path(), corpus.templateDir).string(),
                           static_cast<size_t>(entry.file_size()));
    }
    return files;
}

// Removes what the command wrote, so that the next run writes into an empty output.
void RemoveWrittenFiles(const Corpus& corpus) {
    for (const auto& entry : fs::directory_iterator(corpus.templateDir / "metadata")) {
        if (entry.is_directory()) fs::remove_all(entry.path());
    }
}

// The same work without the command: reads every source (category by category), then writes as
// many new files of the same sizes (and in the same directories) as the command did, each through
// a temporary file and a rename.
bool ReadAndWriteAsMany(const Corpus& corpus, const fs::path& output,
                        const std::vector<std::pair<std::string, size_t>>& files,
                        const std::string& bytes) {
    benchmark::DoNotOptimize(ReadCorpus(corpus.vocFilesByCategory));
    std::string madeDir;
    for (const auto& [relative, size] : files) {
        const fs::path path = output / relative;
        const std::string dir = path.parent_path().string();
        if (dir != madeDir) {
            fs::create_directories(dir);
            madeDir = dir;
        }
        const std::string temporary = path.string() + ".tmp";
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        const bool written = ::write(fd, bytes.data(), size) == static_cast<ssize_t>(size);
        if (::close(fd) != 0 || !written) return false;
        if (::rename(temporary.c_str(), path.c_str()) != 0) return false;
    }
    return true;
}

// Processor time of the whole process so far.
double ProcessCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Summary lines printed after the report: name, median and minimum ratio, target.
struct Summary {
    std::string name;
    double median = 0;
    double minimum = 0;
    const char* target;
};
std::vector<Summary> gSummaries;

// Google Benchmark runs a benchmark a few times to settle its iteration count: the last run counts.
void Summarize(benchmark::State& state, const char* name, const char* target,
               const std::string& ratio = "ratio") {
    Summary summary{name, state.counters[ratio + "_median"], state.counters[ratio + "_min"],
                    target};
    for (auto& earlier : gSummaries) {
        if (earlier.name == summary.name) {
            earlier = summary;
            return;
        }
    }
    gSummaries.push_back(summary);
}

// Into an empty output: each pair is one run of the command and one run of the reference, both
// into outputs emptied beforehand (outside the timed blocks).
void WriteIntoEmptyOutput(benchmark::State& state) {
    const Corpus& corpus = SharedCorpus();
    const fs::path output = corpus.root / "reference";
    RemoveWrittenFiles(corpus);
    if (!WriteCorpusMetadata(corpus)) state.SkipWithError("metadata write failed");
    const auto files = WrittenFiles(corpus);
    size_t largest = 0;
    for (const auto& file : files) largest = std::max(largest, file.second);
    const std::string bytes(largest, 'x');
    AlternatingRatio pairs;
    for (auto _ : state) {
        RemoveWrittenFiles(corpus);
        fs::remove_all(output);
        bool written = false;
        const double write = WallSeconds([&] { written = WriteCorpusMetadata(corpus); });
        if (!written) state.SkipWithError("metadata write failed");
        bool copied = false;
        const double reference =
            WallSeconds([&] { copied = ReadAndWriteAsMany(corpus, output, files, bytes); });
        if (!copied) state.SkipWithError("the reference could not write its files");
        pairs.Add(write, reference);
        state.SetIterationTime(write);
    }
    fs::remove_all(output);
    pairs.Report(state, "ratio", "read_and_write");
    state.counters["files"] = static_cast<double>(files.size());
    Summarize(state,
              "metadata write into an empty output / reading the sources and writing as "
              "many files",
              "at most 1.5");
}

// Over unchanged output: the command finds every file already holding its text and writes
// nothing; the reference is the engine's file reader over the sources, in the order the command
// reads them. Also shown, outside the ratio:
//  - "two_reads_ratio": the engine's reader over the sources and over the files written (what no
//    re-run that compares can go below), in the command's order, against the same reference;
//  - "by_category_ratio": the command against the engine's reader over the sources category by
//    category, an order that keeps each category's directories warm (which the command, going
//    locale by locale, cannot).
void RerunOverUnchangedOutput(benchmark::State& state) {
    const Corpus& corpus = SharedCorpus();
    if (!WriteCorpusMetadata(corpus)) state.SkipWithError("metadata write failed");
    for (const std::string& output : corpus.outputFiles) {
        if (!fs::is_regular_file(output)) state.SkipWithError("an output file is missing");
    }
    AlternatingRatio pairs;
    AlternatingRatio floor;
    AlternatingRatio byCategory;
    // The command's own processor time (it runs on this one thread). The report's "CPU" column
    // is the time of whole iterations, which also run the reference blocks.
    std::vector<double> writeCpu;
    for (auto _ : state) {
        bool written = false;
        const double cpuStart = ProcessCpuSeconds();
        const double write = WallSeconds([&] { written = WriteCorpusMetadata(corpus); });
        writeCpu.push_back(ProcessCpuSeconds() - cpuStart);
        if (!written) state.SkipWithError("metadata write failed");
        size_t bytes = 0;
        const double reference = WallSeconds([&] { bytes = ReadCorpus(corpus.vocFiles); });
        pairs.Add(write, reference);
        const double twoReads = WallSeconds([&] {
            // Each source and then its output, as the command reads them to compare.
            std::string text;
            std::string room;
            std::string_view output;
            for (size_t file = 0; file < corpus.vocFiles.size(); ++file) {
                if (vesk::phrasio::ReadRegularFile(corpus.vocFiles[file], 64 << 20, text) ==
                    vesk::phrasio::RegularFileStatus::kRead) {
                    bytes += text.size();
                }
                vesk::phrasio::ReadFileIntoRoom(AT_FDCWD, corpus.outputFiles[file].c_str(),
                                                64 << 20, room, output);
                bytes += output.size();
            }
        });
        floor.Add(twoReads, reference);
        const double byCategoryRead =
            WallSeconds([&] { bytes += ReadCorpus(corpus.vocFilesByCategory); });
        byCategory.Add(write, byCategoryRead);
        benchmark::DoNotOptimize(bytes);
        state.SetIterationTime(write);
    }
    state.counters["subject_cpu_ms"] = AlternatingRatio::Median(writeCpu) * 1e3;
    byCategory.Report(state, "by_category_ratio", "by_category_read");
    floor.Report(state, "two_reads_ratio", "engine_read");
    pairs.Report(state, "ratio", "engine_read");
    Summarize(state, "metadata write over unchanged output / the engine's reader over the sources",
              "at most 3");
    Summarize(state,
              "the engine's reader over the sources and the files written / the engine's reader "
              "over the sources",
              "none: what a re-run that compares cannot go below", "two_reads_ratio");
    Summarize(state,
              "metadata write over unchanged output / the engine's reader over the sources "
              "category by category",
              "none: shown for comparison with earlier figures", "by_category_ratio");
}

BENCHMARK(WriteIntoEmptyOutput)
    ->Name("metadata write into an empty output")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(RerunOverUnchangedOutput)
    ->Name("metadata write over unchanged output")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SharedCorpus();
    // The command's progress and log lines would swamp the report: send them away while the
    // benchmarks run, and print the report afterwards.
    std::fflush(stdout);
    std::fflush(stderr);
    int savedOut = ::dup(STDOUT_FILENO);
    int savedErr = ::dup(STDERR_FILENO);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) {
        return 1;
    }
    std::ostringstream report;
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);

    std::printf("%s", report.str().c_str());
    for (const auto& summary : gSummaries) {
        std::printf("%s over %d categories x %d locales: median %.2f, minimum %.2f (target: %s)\n",
                    summary.name.c_str(), kCategories, kLocales, summary.median, summary.minimum,
                    summary.target);
    }
    std::error_code error;
    fs::remove_all(SharedCorpus().root, error);
    benchmark::Shutdown();
    return 0;
}
