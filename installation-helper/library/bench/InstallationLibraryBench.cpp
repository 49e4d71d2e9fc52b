// The installation library's heavy paths against plain references doing the same work, in the
// same run, repetitions interleaved; medians of wall time.
//
// - patch_file against plain bzip2 decompression of the patch's three regions (target: at most
//   1.1 times), and the patcher's peak memory at growing output sizes (target: flat);
// - hardlink_copy_hierarchy of a 20,000-file tree with a manifest against a plain recursive copy
//   (target: at most 0.5 times) and "cp -al" (target: at most 1.5 times).
//
// Options after the benchmark flags: --max-size-mib N (largest patched file, default 256).
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BinaryPatcher.h"
#include "DeltaManifest.h"
#include "ZTLog.h"
#include "fundra/BenchFigures.h"

namespace fs = std::filesystem;

namespace {

// Builds its inputs under one temporary directory, times each subject next to its references, and
// prints the ratios of their medians. main sets this path and the size list before a benchmark
// runs, because patchFor and tree create their files below it on first use and keep them for later
// repetitions. The patch inputs are also used after the timed runs, when a child process applies
// each patch to measure peak memory, so the directory is removed last.
std::string gWork;
std::vector<uint64_t> gSizes;

// Writes the low byte first whatever the host's byte order: 260 becomes 04 01 followed by six zero
// bytes. The patch format keeps a sign in the top bit, so for the small positive numbers used here
// this plain form is the same.
void putLE64(FILE* f, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    fwrite(b, 1, 8, f);
}

// Compresses what `produce` writes (in chunks) into a bzip2 file; answers its size.
template <class Produce>
uint64_t writeBz2(const std::string& path, Produce produce) {
    FILE* f = fopen(path.c_str(), "wb");
    int err = BZ_OK;
    BZFILE* bz = BZ2_bzWriteOpen(&err, f, 9, 0, 0);
    produce([&](const void* data, size_t n) {
        // The library takes an int length; the largest chunk passed in this program is 1 MiB, so
        // the cast loses nothing.
        BZ2_bzWrite(&err, bz, const_cast<void*>(data), int(n));
    });
    unsigned in = 0, out = 0;
    // Closing compresses what is still buffered and writes the end of the stream, so it has to
    // come before fclose, and the file size is right only after both.
    BZ2_bzWriteClose(&err, bz, 0, &in, &out);
    fclose(f);
    return fs::file_size(path);
}

// controlLength and diffLength are compressed sizes, needed to find the regions in the patch,
// while newSize is the size of the uncompressed output.
struct PatchSet {
    std::string oldPath, patchPath;
    uint64_t controlLength, diffLength, newSize;
};

// An old file of `size` bytes and a patch that rewrites every 1 MiB chunk with a few changed
// bytes and 4 KiB of new bytes after it, built streaming (nothing is held in memory).
PatchSet makePatch(uint64_t size) {
    PatchSet p;
    std::string dir = gWork + "/patch-" + std::to_string(size >> 20);
    fs::create_directories(dir);
    p.oldPath = dir + "/old";
    p.patchPath = dir + "/patch";
    constexpr size_t kChunk = 1 << 20, kExtra = 4096;
    std::vector<uint8_t> block(kChunk);
    {
        FILE* f = fopen(p.oldPath.c_str(), "wb");
        // A fixed seed gives the same old file on each run. The bytes come from the higher bits
        // because the low bits of such a generator repeat after very short periods.
        uint32_t x = 12345;
        for (uint64_t done = 0; done < size; done += kChunk) {
            for (auto& b : block) {
                x = x * 1103515245 + 12345;
                b = uint8_t(x >> 16);
            }
            fwrite(block.data(), 1, kChunk, f);
        }
        fclose(f);
    }
    const uint64_t chunks = size / kChunk;
    // For 16 MiB there are 16 chunks, so the output is 16 * (1048576 + 4096) = 16842752 bytes. The
    // sizes used are whole multiples of 1 MiB, so the division drops nothing.
    p.newSize = chunks * (kChunk + kExtra);
    p.controlLength = writeBz2(dir + "/control", [&](auto write) {
        for (uint64_t i = 0; i < chunks; ++i) {
            uint8_t tuple[24];
            // One control entry: bytes to add to old data, bytes to copy from the extra region,
            // and a further seek in the old file. The seek is 0 because adding a chunk already
            // moves the old position to the next one.
            uint64_t fields[3] = {kChunk, kExtra, 0};
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 8; ++j) tuple[8 * k + j] = uint8_t(fields[k] >> (8 * j));
            write(tuple, sizeof tuple);
        }
    });
    p.diffLength = writeBz2(dir + "/diff", [&](auto write) {
        std::vector<uint8_t> diff(kChunk, 0);
        // Diff bytes are added to the old ones, so zeros keep the old content. One byte in 4096 is
        // raised by 1, which makes 256 changed bytes per chunk.
        for (size_t j = 0; j < kChunk; j += 4096) diff[j] = 1;
        for (uint64_t i = 0; i < chunks; ++i) write(diff.data(), diff.size());
    });
    // The size is not kept, since the header has no field for it: the extra region is simply what
    // follows the diff region.
    writeBz2(dir + "/extra", [&](auto write) {
        std::vector<uint8_t> extra(kExtra, 'e');
        for (uint64_t i = 0; i < chunks; ++i) write(extra.data(), extra.size());
    });
    FILE* out = fopen(p.patchPath.c_str(), "wb");
    // The 8 byte magic and three 8 byte numbers make a 32 byte header, the offset at which
    // BM_Bzip2Regions looks for the control region.
    fwrite("BSDIFF40", 1, 8, out);
    putLE64(out, p.controlLength);
    putLE64(out, p.diffLength);
    putLE64(out, p.newSize);
    for (const char* part : {"/control", "/diff", "/extra"}) {
        std::ifstream in(dir + part, std::ios::binary);
        std::vector<char> buffer(1 << 16);
        // The last read usually comes up short and fails, yet still delivers bytes; testing gcount
        // as well keeps that tail from being lost.
        while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
            fwrite(buffer.data(), 1, size_t(in.gcount()), out);
        }
        fs::remove(dir + part);
    }
    fclose(out);
    return p;
}

// Map nodes do not move on insertion, so the references handed out by patchFor stay valid when
// further sizes are added.
std::map<uint64_t, PatchSet> gPatches;

const PatchSet& patchFor(uint64_t size) {
    auto it = gPatches.find(size);
    // Built on the first request for a size. The benchmarks ask before their timed loop, so the
    // building is not measured.
    if (it == gPatches.end()) it = gPatches.emplace(size, makePatch(size)).first;
    return it->second;
}

// Reference: the three regions decompressed to nowhere through the same 64 KiB buffer.
void BM_Bzip2Regions(benchmark::State& state) {
    const PatchSet& p = patchFor(uint64_t(state.range(0)) << 20);
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        FILE* f = fopen(p.patchPath.c_str(), "rb");
        uint64_t starts[3] = {32, 32 + p.controlLength, 32 + p.controlLength + p.diffLength};
        for (uint64_t start : starts) {
            // The bzip2 reader reads ahead in blocks and may leave the file position past the end
            // of its stream, so each region needs an explicit seek.
            fseeko(f, off_t(start), SEEK_SET);
            int err = BZ_OK;
            BZFILE* bz = BZ2_bzReadOpen(&err, f, 0, 0, nullptr, 0);
            while (err == BZ_OK) BZ2_bzRead(&err, bz, buffer.data(), int(buffer.size()));
            BZ2_bzReadClose(&err, bz);
        }
        fclose(f);
    }
    // Counts the patched output size, as BM_PatchFile does, so both throughput figures have the
    // same base.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.newSize));
}

void BM_PatchFile(benchmark::State& state) {
    const PatchSet& p = patchFor(uint64_t(state.range(0)) << 20);
    std::string out = gWork + "/patched";
    for (auto _ : state) {
        // A fresh file, as the delta applier patches into a new temporary file (truncating the
        // last output instead makes ext4 write it back at close, which no install does).
        state.PauseTiming();
        // O_EXCL below would refuse a file left by the previous iteration. On the first one there
        // may be nothing to remove, and the result is ignored.
        unlink(out.c_str());
        state.ResumeTiming();
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (patch_file(p.oldPath.c_str(), p.patchPath.c_str(), fd) != 0)
            state.SkipWithError("patch");
        close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.newSize));
}

// ---- tree copies ----

constexpr int kDirs = 200, kFilesPerDir = 100;

// The static initialiser runs once, on the first call, and writes 200 * 100 = 20000 files of 700
// to 799 bytes. copyTree calls it ahead of its timed loop.
const std::string& tree() {
    static const std::string root = [] {
        std::string r = gWork + "/tree";
        for (int d = 0; d < kDirs; ++d) {
            std::string dir = r + "/d" + std::to_string(d);
            fs::create_directories(dir);
            for (int f = 0; f < kFilesPerDir; ++f) {
                std::ofstream(dir + "/f" + std::to_string(f)) << std::string(700 + f, 'x');
            }
        }
        // Placed beside the tree and not inside it, so the copies do not pick it up.
        // BM_HardlinkCopyHierarchy passes the same "1.0" and "100" that appear here.
        std::ofstream(gWork + "/manifest") << "bndD\n1\n1.0 100\nxEOF\n";
        return r;
    }();
    return root;
}

template <class Copy>
void copyTree(benchmark::State& state, Copy copy) {
    const std::string& src = tree();
    std::string dst = gWork + "/copy";
    for (auto _ : state) {
        state.PauseTiming();
        // The destination must be gone, not just empty: given an existing directory, cp would copy
        // into a subdirectory of it. Removal happens while the clock is stopped.
        fs::remove_all(dst);
        state.ResumeTiming();
        if (!copy(src, dst)) state.SkipWithError("copy failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDirs * kFilesPerDir);
}

void BM_HardlinkCopyHierarchy(benchmark::State& state) {
    std::string manifest = gWork + "/manifest";
    copyTree(state, [&](const std::string& src, const std::string& dst) {
        // Made here because copyTree has just removed it; the other two copiers create the
        // destination themselves.
        fs::create_directories(dst);
        uint64_t size = 0;
        return hardlink_copy_hierarchy(src.c_str(), dst.c_str(), manifest.c_str(), "1.0", "100",
                                       nullptr, nullptr, &size, nullptr);
    });
}

void BM_PlainRecursiveCopy(benchmark::State& state) {
    copyTree(state, [](const std::string& src, const std::string& dst) {
        std::error_code ec;
        fs::copy(src, dst, fs::copy_options::recursive, ec);
        return !ec;
    });
}

void BM_CpAl(benchmark::State& state) {
    copyTree(state, [](const std::string& src, const std::string& dst) {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("cp", "cp", "-al", src.c_str(), dst.c_str(), nullptr);
            // Reached only when exec fails. _exit skips the exit handlers and stdio buffers
            // inherited from the parent, and 127 makes the copy count as failed.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
}

// Peak memory of a fresh process that applies the patch (ztlibtool patch), per output size.
long childPeakKiB(const PatchSet& p) {
    std::string out = gWork + "/patched-rss";
    pid_t pid = fork();
    if (pid == 0) {
        execl(ZTLIBTOOL_PROGRAM, "ztlibtool", "patch", p.oldPath.c_str(), p.patchPath.c_str(),
              out.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    // wait4 returns the usage of this particular child along with its status; on Linux ru_maxrss
    // is in KiB.
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t maxMiB = 256;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // The option and its number are kept out of the arguments given to the benchmark library.
        // Without a number after it, the flag is passed on like the others.
        if (std::string(argv[i]) == "--max-size-mib" && i + 1 < argc) {
            maxMiB = strtoull(argv[++i], nullptr, 10);
        } else {
            args.push_back(argv[i]);
        }
    }
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=5";
    // Inserted right after the program name, ahead of the user's own flags, so a repetition count
    // given on the command line is parsed later and wins.
    args.insert(args.begin() + 1, repetitions.data());
    args.insert(args.begin() + 1, interleave.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());

    // The library logs as it does in the service: through a handle at the notice level.
    gLogHandle = ZLLogOpen("com.korvane.ztlib-bench", 5);
    char dir[] = "/tmp/ztlib-bench-XXXXXX";
    // mkdtemp writes the chosen name into its argument, which is why dir is a writable array.
    if (!mkdtemp(dir)) return 1;
    gWork = dir;
    // The default limit gives 16, 64 and 256; a limit of 100 gives 16 and 64, and one below 16
    // leaves only the tree copies.
    for (uint64_t mib = 16; mib <= maxMiB; mib *= 4) gSizes.push_back(mib);
    for (uint64_t mib : gSizes) {
        std::string suffix = "/" + std::to_string(mib);
        benchmark::RegisterBenchmark("BM_Bzip2Regions", BM_Bzip2Regions)
            ->Arg(int64_t(mib))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PatchFile", BM_PatchFile)
            ->Arg(int64_t(mib))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_HardlinkCopyHierarchy", BM_HardlinkCopyHierarchy)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PlainRecursiveCopy", BM_PlainRecursiveCopy)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CpAl", BM_CpAl)->UseRealTime()->Unit(benchmark::kMillisecond);

    BenchMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (uint64_t mib : gSizes) {
        // The library adds the argument and the real-time marker to a benchmark's name, so the 16
        // MiB run is looked up as "BM_PatchFile/16/real_time".
        std::string arg = "/" + std::to_string(mib) + "/real_time";
        double subject = reporter.median("BM_PatchFile" + arg);
        double reference = reporter.median("BM_Bzip2Regions" + arg);
        // Without two positive medians there is no meaningful ratio, and the test also keeps the
        // division from meeting a zero.
        if (subject > 0 && reference > 0) {
            std::printf("patch_file / bzip2 of the regions at %llu MiB = %.2f (target <= 1.1)\n",
                        static_cast<unsigned long long>(mib), subject / reference);
        }
        std::printf("peak RSS of patch_file at %llu MiB: %ld KiB\n",
                    static_cast<unsigned long long>(mib), childPeakKiB(patchFor(mib << 20)));
    }
    double hardlink = reporter.median("BM_HardlinkCopyHierarchy/real_time");
    double plain = reporter.median("BM_PlainRecursiveCopy/real_time");
    double cpal = reporter.median("BM_CpAl/real_time");
    if (hardlink > 0 && plain > 0 && cpal > 0) {
        std::printf("hardlink_copy_hierarchy / plain recursive copy = %.2f (target <= 0.5)\n",
                    hardlink / plain);
        std::printf("hardlink_copy_hierarchy / cp -al = %.2f (target <= 1.5)\n", hardlink / cpal);
    }
    benchmark::Shutdown();
    fs::remove_all(gWork);
    return 0;
}
