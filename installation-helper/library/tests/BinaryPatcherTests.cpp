/*
 * Exercises the binary patcher mostly in memory: MemoryPatch serves an old file and a patch
 * through read callbacks and collects what the writer callback receives. Tests build a patch, call
 * run and compare the output bytes or the captured log text. Several repeat each case in both read
 * modes, because inline and threaded decompression must give the same results and the same
 * messages. The last test goes through patch_file with real files and a descriptor.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "BinaryPatcher.h"
#include "PatchBuilder.h"
#include "sysvora/SysvoraTesting.h"

using namespace patchtest;

namespace {

// In-memory callbacks over an old file and a patch, collecting the new file.
struct MemoryPatch {
    // Output and tagsRead are not reset by run, so a second run on the same object adds to what
    // the first left.
    Bytes oldBytes, patch, output;
    std::vector<int> tagsRead;
    std::mutex tagsLock;  // the patch reader may be called from the regions' threads
    // Upper bound on the collected output, so that a patch asking for a huge offset fails in the
    // writer instead of exhausting memory.
    size_t maxOutput = 64u << 20;

    // Behaves like pread: -1 for a negative offset, 0 at or past the end, and a short count near
    // the end. The failure tests depend on these answers, as they appear in messages such as "read
    // 2 from orig file, expected 4".
    static ssize_t readFrom(const Bytes& source, void* buffer, size_t length, off_t offset) {
        if (offset < 0) return -1;
        if (size_t(offset) >= source.size()) return 0;
        size_t n = std::min(length, source.size() - size_t(offset));
        memcpy(buffer, source.data() + offset, n);
        return ssize_t(n);
    }

    bool run(const ZTPatchLimits& limits = {}) {
        auto oldReader = [this](int tag, void* b, size_t n, off_t o) {
            note(tag);
            return readFrom(oldBytes, b, n, o);
        };
        auto patchReader = [this](int tag, void* b, size_t n, off_t o) {
            note(tag);
            return readFrom(patch, b, n, o);
        };
        // Writes are not recorded or locked; output relies on the writer being called by one
        // thread at a time.
        auto writer = [this](int, void* b, size_t n, off_t o) -> ssize_t {
            if (o < 0 || size_t(o) + n > maxOutput) return -1;
            // The output grows as needed and does not shrink, so its final size is the highest
            // offset written.
            if (output.size() < size_t(o) + n) output.resize(size_t(o) + n);
            memcpy(output.data() + o, b, n);
            return ssize_t(n);
        };
        return patchFile(oldReader, patchReader, writer, limits);
    }
    void note(int tag) {
        std::lock_guard<std::mutex> lock(tagsLock);
        tagsRead.push_back(tag);
    }
};

// Every case runs with the regions read inline and decompressed ahead on their own threads.
const std::optional<uint64_t> kReadModes[] = {std::nullopt, 0};

// Takes the limits by value and replaces the threshold alone, so the other limits of a case
// survive in both modes.
ZTPatchLimits withMode(ZTPatchLimits limits, std::optional<uint64_t> prefetchFromSize) {
    limits.prefetchFromSize = prefetchFromSize;
    return limits;
}

bool readTag(const MemoryPatch& p, int tag) {
    return std::find(p.tagsRead.begin(), p.tagsRead.end(), tag) != p.tagsRead.end();
}

}  // namespace

TEST(BinaryPatcher, RebuildsTheNewFileFromOldFileAndPatch) {
    struct Case {
        const char* name;
        size_t oldSize, newSize;
    };
    // Sizes around the 64 KiB chunk: one chunk, several chunks and a remainder, a shorter and a
    // longer new file.
    // Sizes on and beside the 64 KiB chunk: one chunk, several chunks and a remainder, a shorter
    // and a longer new file, a region ending exactly on a buffer.
    for (auto mode : kReadModes) {
        // 200000 is three chunks of 65536 plus 3392 bytes, and 140001 is two chunks plus 8929. The
        // sizes 65536 and 4 * 65536 end exactly on a chunk, where an off-by-one at the boundary
        // would show.
        for (const Case& c : {Case{"small", 100, 120}, Case{"chunked", 200000, 200000},
                              Case{"shorter", 70000, 65536}, Case{"longer", 65536, 140001},
                              Case{"buffer-sized extra", 65536, 4 * 65536}}) {
            // The optional is tested for holding a value, not for being nonzero, so mode 0 is
            // labelled " ahead".
            SCOPED_TRACE(std::string(c.name) + (mode ? " ahead" : " inline"));
            MemoryPatch p;
            p.oldBytes = patternBytes(c.oldSize, 1);
            Bytes newBytes = patternBytes(c.newSize, 2);
            p.patch = diffPatch(p.oldBytes, newBytes);
            ASSERT_TRUE(p.run(withMode({}, mode)));
            EXPECT_EQ(p.output, newBytes);
        }
    }
}

TEST(BinaryPatcher, NegativeSeekMovesTheOldPositionBack) {
    MemoryPatch p;
    p.oldBytes = {10, 20, 30, 40};
    // Two tuples each adding the same four old bytes: the first seeks back by four.
    p.patch = makePatch({{4, 0, -4}, {4, 0, 0}}, {1, 1, 1, 1, 2, 2, 2, 2}, {}, 8);
    ASSERT_TRUE(p.run());
    EXPECT_EQ(p.output, (Bytes{11, 21, 31, 41, 12, 22, 32, 42}));
}

TEST(BinaryPatcher, NewSizeZeroSucceedsWithoutReadingTuples) {
    MemoryPatch p;
    // The tuple asks for five diff and five extra bytes that the patch does not contain, so the
    // run would fail if the tuple were applied.
    p.patch = makePatch({{5, 5, 0}}, {}, {}, 0);
    ASSERT_TRUE(p.run());
    EXPECT_TRUE(p.output.empty());
    EXPECT_FALSE(readTag(p, kZTPatchOldFile));
}

TEST(BinaryPatcher, LastTupleMayWritePastTheNewSize) {
    MemoryPatch p;
    p.oldBytes = {1, 2, 3, 4};
    // The tuple yields 4 + 2 = 6 bytes against a new size of 5, and all six are written. Neither
    // length alone exceeds 5; a single length above the new size is refused, as the corrupt
    // control cases below show.
    p.patch = makePatch({{4, 2, 0}}, {0, 0, 0, 0}, {9, 9}, 5);
    ASSERT_TRUE(p.run());
    EXPECT_EQ(p.output, (Bytes{1, 2, 3, 4, 9, 9}));
}

TEST(BinaryPatcher, BadPatchesFailWithTheirLine) {
    // A well-formed patch that the header cases damage in one spot, so each failure comes from
    // that spot alone.
    Bytes valid = makePatch({{2, 0, 0}}, {0, 0}, {}, 2);
    auto withHeader = [&](int field, uint64_t value) {
        Bytes b = valid;
        // Header fields are eight bytes each, lowest byte first: field 3, the new size, covers
        // bytes 24 to 31. Field 0 is the magic, field 1 the control length and field 2 the diff
        // length.
        for (int i = 0; i < 8; ++i) b[size_t(8 * field + i)] = uint8_t(value >> (8 * i));
        return b;
    };
    const uint64_t top = uint64_t(1) << 63;
    struct Case {
        const char* name;
        Bytes patch;
        Bytes oldBytes;
        const char* line;
    };
    // Each case names the log text it must produce, so a patch refused for another reason does not
    // pass. In "control ends early" one tuple makes 1 of 10 bytes and a second tuple is missing.
    // In "read before the old file" the position goes 0, 1, -4, and the reader answers -1.
    std::vector<Case> cases = {
        {"short header", Bytes(valid.begin(), valid.begin() + 31), {1, 2}, "failed to read header"},
        {"bad magic",
         [&] {
             Bytes b = valid;
             b[7] = '1';
             return b;
         }(),
         {1, 2},
         "bad magic\n"},
        {"control ends early",
         makePatch({{1, 0, 0}}, {0}, {}, 10),
         {1, 2},
         "failed to read control block\n"},
        {"old file too short",
         makePatch({{4, 0, 0}}, {0, 0, 0, 0}, {}, 4),
         {1, 2},
         "read 2 from orig file, expected 4\n"},
        {"read before the old file",
         makePatch({{1, 0, -5}, {1, 0, 0}}, {0, 0}, {}, 2),
         {1, 2},
         "read -1 from orig file, expected 1\n"},
        {"diff region short",
         makePatch({{2, 0, 0}}, {0}, {}, 2),
         {1, 2},
         "read 1 from diff sect, expected 2\n"},
        {"extra region short",
         makePatch({{0, 3, 0}}, {}, {7}, 3),
         {1, 2},
         "read 1 from extra sect, expected 3\n"},
        {"top bit in control length",
         withHeader(1, top | 5),
         {1, 2},
         "corrupt header: a length has the top bit set\n"},
        {"top bit in new size",
         withHeader(3, top),
         {1, 2},
         "corrupt header: a length has the top bit set\n"},
        {"diff region past the end",
         withHeader(2, 1u << 20),
         {1, 2},
         "corrupt header: regions pass the end of the patch\n"},
        {"add longer than the new file",
         makePatch({{3, 0, 0}}, {0, 0, 0}, {}, 2),
         {1, 2, 3},
         "corrupt control block\n"},
        {"extra longer than the new file",
         makePatch({{0, 3, 0}}, {}, {1, 2, 3}, 2),
         {},
         "corrupt control block\n"},
        {"old position overflows",
         makePatch({{1, 0, INT64_MAX}, {1, 0, 0}}, {0, 0}, {}, 2),
         {1, 2},
         "corrupt control block\n"},
    };
    for (auto mode : kReadModes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode ? " ahead" : " inline"));
            ZLLogCapture capture;
            MemoryPatch p;
            p.patch = c.patch;
            p.oldBytes = c.oldBytes;
            EXPECT_FALSE(
                p.run(withMode(ZTPatchLimits{p.patch.size(), std::nullopt, std::nullopt}, mode)));
            EXPECT_TRUE(capture.containsFragment(c.line)) << c.line;
        }
    }
}

TEST(BinaryPatcher, AFailureStopsTheRegionsDecompressingAhead) {
    // The old file ends after the first chunk while megabytes of diff bytes wait to be
    // decompressed: the patch fails at once and its threads end with it.
    ZLLogCapture capture;
    MemoryPatch p;
    p.oldBytes = patternBytes(65536, 7);
    // The patch is built against 2 MiB of old bytes while the run gets 65536, so the first chunk
    // succeeds and the second read of the old file finds nothing.
    Bytes bigOld = patternBytes(2u << 20, 7);
    p.patch = diffPatch(bigOld, patternBytes(2u << 20, 8));
    EXPECT_FALSE(p.run(withMode({}, 0)));
    EXPECT_TRUE(capture.containsFragment("read 0 from orig file, expected 65536\n"));
    // Output written before a failure stays in place; the caller has to discard it.
    EXPECT_EQ(p.output.size(), 65536u);
}

TEST(BinaryPatcher, AnEndedRegionReadsAsEmpty) {
    ZLLogCapture capture;
    // The lambda below captures region by reference, so region has to outlive the stream.
    Bytes region = bz2({'a', 'b', 'c'});
    ZTBZStreamPtr stream = BZOpen(
        [&](int, void* b, size_t n, off_t o) { return MemoryPatch::readFrom(region, b, n, o); },
        kZTPatchDiff, 0);
    ASSERT_TRUE(stream);
    char buffer[8];
    // Three bytes are there for a buffer of eight, so the first read is short. The next must
    // answer 0 without an error in the log, since callers meet the end of a region in normal use.
    EXPECT_EQ(BZRead(stream.get(), buffer, sizeof buffer), 3);
    EXPECT_EQ(BZRead(stream.get(), buffer, sizeof buffer), 0);
    EXPECT_FALSE(capture.containsFragment("BZ2_bzRead failed"));
}

TEST(BinaryPatcher, NewSizeBeyondTheOutputsFreeSpaceFails) {
    ZLLogCapture capture;
    MemoryPatch p;
    p.oldBytes = patternBytes(10, 3);
    p.patch = diffPatch(p.oldBytes, patternBytes(100, 4));
    // The new file needs 100 bytes and 99 are free, so the run must stop before the first write,
    // as the empty output confirms. The exact fit of 100 is then accepted.
    EXPECT_FALSE(p.run(ZTPatchLimits{std::nullopt, 99, std::nullopt}));
    EXPECT_TRUE(p.output.empty());
    EXPECT_TRUE(capture.containsFragment("exceeds the 99 bytes free"));
    EXPECT_TRUE(p.run(ZTPatchLimits{std::nullopt, 100, std::nullopt}));
}

TEST(BinaryPatcher, PatchFileWritesToTheDescriptorAndRefusesLinks) {
    // A writable array and not a literal, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/ztpatch-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    auto write = [](const std::string& path, const Bytes& b) {
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    };
    // A small file is patched inline, one of megabytes with the regions decompressed ahead.
    for (size_t size : {size_t(5000), size_t(3u << 20)}) {
        SCOPED_TRACE(size);
        Bytes oldBytes = patternBytes(size, 5), newBytes = patternBytes(size + 2000, 6);
        write(d + "/old", oldBytes);
        write(d + "/patch", diffPatch(oldBytes, newBytes));
        int out = open((d + "/new").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        EXPECT_EQ(patch_file((d + "/old").c_str(), (d + "/patch").c_str(), out), 0);
        // One byte more than expected, so that pread would return a larger count if the file were
        // too long.
        Bytes got(newBytes.size() + 1);
        EXPECT_EQ(pread(out, got.data(), got.size(), 0), ssize_t(newBytes.size()));
        got.resize(newBytes.size());
        EXPECT_EQ(got, newBytes);
        // patch_file leaves the descriptor open; whoever opened it closes it.
        close(out);
    }
    // The link points to a valid old file and the matching patch from the last round is still
    // there, so the link itself is the one reason left for failing.
    ASSERT_EQ(symlink((d + "/old").c_str(), (d + "/link").c_str()), 0);
    int out = open((d + "/new").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(out, 0);
    {
        ZLLogCapture capture;
        EXPECT_EQ(patch_file((d + "/link").c_str(), (d + "/patch").c_str(), out), -1);
        EXPECT_TRUE(capture.containsFragment("open(" + d + "/link): "));
    }
    close(out);
    std::filesystem::remove_all(d);
}
