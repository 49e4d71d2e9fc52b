// Measures "metadata write" over a generated corpus (categories x locales VOC files) against, as
// its reference, one plain read of every file of the same corpus; prints the ratio of the two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/WriteMetadataFromVoc.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCategories = 200;
constexpr int kLocales = 20;
constexpr int kValuesPerFile = 12;

struct Corpus {
    fs::path root;
    fs::path sourceDir;
    fs::path templateDir;
    std::vector<std::string> vocFiles;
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
                c.vocFiles.push_back(file.string());
            }
        }
        return c;
    }();
    return corpus;
}

// One plain read of every file of the corpus, as a program that only reads it would.
size_t ReadCorpus(const Corpus& corpus) {
    size_t bytes = 0;
    for (const std::string& path : corpus.vocFiles) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes += text.size();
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

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The ratio of the last run, for the summary line.
double gRatio = 0;

// Every iteration runs the write and then the plain read, so that both see the same state of
// the machine; the iteration's time is the write's, and the ratio that of the two totals.
void WriteAgainstPlainRead(benchmark::State& state) {
    const Corpus& corpus = SharedCorpus();
    double writeTotal = 0;
    double readTotal = 0;
    for (auto _ : state) {
        bool written = false;
        const double write = Seconds([&] { written = WriteCorpusMetadata(corpus); });
        if (!written) state.SkipWithError("metadata write failed");
        size_t bytes = 0;
        readTotal += Seconds([&] { bytes = ReadCorpus(corpus); });
        benchmark::DoNotOptimize(bytes);
        writeTotal += write;
        state.SetIterationTime(write);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["plain_read_ms"] = readTotal / iterations * 1e3;
    gRatio = readTotal > 0 ? writeTotal / readTotal : 0;
    state.counters["ratio"] = gRatio;  // target: at most 3
}

BENCHMARK(WriteAgainstPlainRead)
    ->Name("metadata write")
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
    if (gRatio > 0) {
        std::printf(
            "metadata write / plain read over %d categories x %d locales: %.2f (target: at most "
            "3)\n",
            kCategories, kLocales, gRatio);
    }
    std::error_code error;
    fs::remove_all(SharedCorpus().root, error);
    benchmark::Shutdown();
    return 0;
}
