/*
 * Rebuilds a new file from an old file and a patch made of a 32-byte header and three bzip2
 * regions: control, diff and extra. patchFile reads control tuples that say how many old bytes to
 * add to diff bytes, how many extra bytes to append, and where to move in the old file. It does
 * its input and output through callbacks with explicit offsets; patch_file_at supplies callbacks
 * over file descriptors. For larger outputs the diff and extra regions are decompressed on their
 * own threads, so the patch callback can run concurrently.
 */
#include "BinaryPatcher.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ZTLog.h"

// One bzip2 region being read. Its address is the cookie given to fopencookie, so the object must
// stay in place until the file is closed. offset is the absolute patch position of the next
// compressed byte, not a position within the region.
struct ZTBZStream {
    int tag = 0;
    off_t offset = 0;
    ZTPatchIO reader;
    FILE* file = nullptr;
    BZFILE* bz = nullptr;
    bool ended = false;  // the bzip2 stream has ended: later reads get 0 bytes
};

namespace {

constexpr size_t kBufferSize = 65536;
constexpr uint64_t kPrefetchFromSize = 1 << 20;

// Builds the value from the last byte down, so the host's byte order does not matter: 01 02
// followed by six zero bytes gives 0x0201, or 513.
uint64_t readLE64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// dst[i] += src[i] (mod 256); the buffers never overlap, so the loop vectorises.
void addBytes(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n) {
    // Wrap-around is part of the format: old byte 200 and diff byte 100 give 300 - 256 = 44.
    for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(dst[i] + src[i]);
}

// The read hook behind the FILE. stdio does not pass a position, so it is kept in the stream and
// moves by what was really transferred; a short read then continues at the right byte.
ssize_t cookieRead(void* cookie, char* buffer, size_t length) {
    auto* stream = static_cast<ZTBZStream*>(cookie);
    ssize_t n = stream->reader(stream->tag, buffer, length, stream->offset);
    if (n < 0) return -1;
    stream->offset += n;
    return n;
}

// Reads exactly `length` bytes through the callback (retrying short transfers) and answers
// the number got, or -1.
ssize_t readFully(const ZTPatchIO& io, int tag, void* buffer, size_t length, off_t offset) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = io(tag, static_cast<char*>(buffer) + done, length - done, offset + off_t(done));
        // An error after some bytes shows up as a short count, so callers compare the result with
        // the length they wanted.
        if (n < 0) return done ? ssize_t(done) : -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

ssize_t bzReadFully(ZTBZStream* stream, void* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = BZRead(stream, static_cast<char*>(buffer) + done, length - done);
        if (n < 0) return done ? ssize_t(done) : -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Where the add and extra loops take region bytes from: straight from the region's stream, or
// from a thread that decompresses the region ahead into a small ring of buffers. Decompression is
// most of a patch's work; ahead of the reads, adds and writes it runs beside them.
class RegionSource {
  public:
    explicit RegionSource(ZTBZStreamPtr stream) : stream_(std::move(stream)) {}
    RegionSource(const RegionSource&) = delete;
    RegionSource& operator=(const RegionSource&) = delete;
    // Joins the thread before the members it uses are destroyed. stopping_ is set under the lock
    // so the producer cannot miss it between testing its condition and going to sleep. A producer
    // that is filling a buffer finishes it first, so this can block for that long.
    ~RegionSource() {
        if (!producer_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        spaceFreed_.notify_one();
        producer_.join();
    }

    // Starts decompressing ahead; false when no thread could be started (reads stay inline).
    bool startPrefetching() {
        try {
            // Allocated before the thread starts and not resized while it runs, so both sides can
            // hold references into the vector. 16 slots of 65536 bytes cost 1 MiB per source.
            slots_.resize(kSlots);
            for (auto& slot : slots_) slot.bytes.reset(new uint8_t[kBufferSize]);
            producer_ = std::thread([this] { produce(); });
            return true;
        } catch (const std::exception&) {
            slots_.clear();
            return false;
        }
    }

    // Like bzReadFully: the number of bytes got (fewer at the region's end), or -1 when the
    // stream failed before any.
    ssize_t read(uint8_t* buffer, size_t length) {
        // Once the thread runs, the stream belongs to it and must not be read from here.
        if (!producer_.joinable()) return bzReadFully(stream_.get(), buffer, length);
        size_t done = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        while (done < length) {
            if (filled_ == 0) {
                // Set before sleeping, under the lock, so the producer sees a current value.
                // Waiting for 8 slots cannot hang: the producer sleeps only at 16, and a region
                // with less data ends in a slot marked last, which also meets the condition.
                consumerWaiting_ = true;
                dataReady_.wait(lock, [&] {
                    return filled_ >= kSlots / 2 ||
                           (filled_ > 0 && slots_[(head_ + filled_ - 1) % kSlots].last);
                });
                consumerWaiting_ = false;
            }
            Slot& slot = slots_[head_];
            size_t n = std::min(length - done, slot.length - slot.taken);
            if (n == 0) {  // only the last slot stays at the head once emptied
                // Good bytes are handed out before the failure: with 10 left, a read of 20 gives
                // 10 and the next one gives -1.
                if (done == 0 && slot.failed) return -1;
                break;
            }
            memcpy(buffer + done, slot.bytes.get() + slot.taken, n);
            done += n;
            slot.taken += n;
            // The last slot is not given back, so later reads find it empty and report the end or
            // failure again instead of waiting for data that will not come.
            if (slot.taken == slot.length && !slot.last) {
                head_ = (head_ + 1) % kSlots;
                --filled_;
                spaceFreed_.notify_one();
            }
        }
        return ssize_t(done);
    }

  private:
    static constexpr size_t kSlots = 16;
    // The filled_ slots from head_ on belong to the reader, the others to the producer. The
    // producer therefore fills a slot without the lock, and the locked increment of filled_ hands
    // it over.
    struct Slot {
        std::unique_ptr<uint8_t[]> bytes;
        size_t length = 0, taken = 0;
        bool last = false;    // a short buffer: the region ends after it
        bool failed = false;  // ... because its stream failed
    };

    // Thread body. tail is private to it and equals (head_ + filled_) % kSlots when a slot is
    // claimed: head_ 14 and filled_ 5 give slot 3.
    void produce() {
        for (size_t tail = 0;; tail = (tail + 1) % kSlots) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                spaceFreed_.wait(lock, [&] { return stopping_ || filled_ < kSlots; });
                if (stopping_) return;
            }
            // The slot at the tail is free: fill it outside the lock.
            Slot& slot = slots_[tail];
            slot.length = slot.taken = 0;
            slot.failed = false;
            while (slot.length < kBufferSize) {
                ssize_t n = BZRead(stream_.get(), slot.bytes.get() + slot.length,
                                   kBufferSize - slot.length);
                if (n <= 0) {
                    slot.failed = n < 0;
                    break;
                }
                slot.length += size_t(n);
            }
            // A region that is an exact multiple of the buffer size yields one more slot of length
            // 0, so its end is still marked. A failed slot is short as well and also counts as
            // last.
            slot.last = slot.length < kBufferSize;
            bool wake;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++filled_;
                // The reader is woken when half the ring is ready (or the region ends), not for
                // every buffer: fewer hand-offs, and each gives it a run of work.
                wake = consumerWaiting_ && (slot.last || filled_ >= kSlots / 2);
            }
            if (wake) dataReady_.notify_one();
            if (slot.last) return;
        }
    }

    ZTBZStreamPtr stream_;
    std::vector<Slot> slots_;
    std::thread producer_;
    std::mutex mutex_;
    std::condition_variable dataReady_, spaceFreed_;
    size_t head_ = 0, filled_ = 0;
    bool stopping_ = false;
    bool consumerWaiting_ = false;
};

}  // namespace

// Order matters: closing the bzip2 handle leaves the FILE open, fclose then ends the use of the
// cookie, and the cookie object itself goes last.
void ZTBZStreamCloser::operator()(ZTBZStream* stream) const {
    if (stream == nullptr) return;
    if (stream->bz) {
        int bzerr = BZ_OK;
        BZ2_bzReadClose(&bzerr, stream->bz);
    }
    if (stream->file) fclose(stream->file);
    delete stream;
}

// Takes a start but no end, because bzip2 data marks its own end; stdio reading ahead into the
// next region does no harm, as each stream has its own FILE and offset. On failure the closer
// releases what was already opened.
ZTBZStreamPtr BZOpen(const ZTPatchIO& reader, int tag, off_t offset) {
    ZTBZStreamPtr stream(new (std::nothrow) ZTBZStream);
    if (!stream) {
        ZLLogWrite(gLogHandle, 3, "BZOpen", "malloc of wrapper failed: %s\n", strerror(errno));
        return nullptr;
    }
    stream->tag = tag;
    stream->offset = offset;
    stream->reader = reader;
    cookie_io_functions_t functions{};
    functions.read = cookieRead;
    stream->file = fopencookie(stream.get(), "r", functions);
    if (stream->file == nullptr) {
        ZLLogWrite(gLogHandle, 3, "BZOpen", "fropen failed: %s\n", strerror(errno));
        return nullptr;
    }
    int bzerr = BZ_OK;
    stream->bz = BZ2_bzReadOpen(&bzerr, stream->file, 0, 0, nullptr, 0);
    if (stream->bz == nullptr || bzerr != BZ_OK) {
        ZLLogWrite(gLogHandle, 3, "BZOpen", "BZ2_bzReadOpen failed: %d\n", bzerr);
        if (stream->bz) {
            int ignored;
            BZ2_bzReadClose(&ignored, stream->bz);
            // Cleared so the closer, which runs on return, does not close the handle a second
            // time.
            stream->bz = nullptr;
        }
        return nullptr;
    }
    return stream;
}

// Tests ended first because libbzip2 reports an error when asked to read beyond the stream's end,
// while callers expect 0. The library takes an int length, so one call is limited to 1 GiB and the
// looping callers ask again.
ssize_t BZRead(ZTBZStream* stream, void* buffer, size_t length) {
    if (length == 0 || stream->ended) return 0;
    int bzerr = BZ_OK;
    int want = int(std::min<size_t>(length, 1u << 30));
    int n = BZ2_bzRead(&bzerr, stream->bz, buffer, want);
    stream->ended = bzerr == BZ_STREAM_END;
    if (bzerr == BZ_OK || bzerr == BZ_STREAM_END) return n;
    ZLLogWrite(gLogHandle, 3, "BZRead", "BZ2_bzRead failed: %d\n", bzerr);
    return -1;
}

// Writes the output at consecutive offsets from 0 and treats a short write as failure; bytes
// already written stay. Header fields are little-endian: control length at 8, diff length at 16,
// new size at 24. A limit that is unset skips its check. With prefetching, patchReader must bear
// calls from three threads at once: this one for control, one for diff and one for extra.
bool patchFile(const ZTPatchIO& oldReader, const ZTPatchIO& patchReader, const ZTPatchIO& newWriter,
               const ZTPatchLimits& limits) {
    static constexpr const char* kRoutine = "patchFile";
    uint8_t header[32];
    // Cleared so that a patch that is merely too short does not log an older, unrelated error.
    errno = 0;
    if (readFully(patchReader, kZTPatchHeader, header, sizeof header, 0) != 32) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "failed to read header: %s\n", strerror(errno));
        return false;
    }
    if (memcmp(header, "BSDIFF40", 8) != 0) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "bad magic\n");
        return false;
    }
    const uint64_t controlLength = readLE64(header + 8);
    const uint64_t diffLength = readLE64(header + 16);
    const uint64_t newSize = readLE64(header + 24);
    // A number with the top bit set is no length: it would turn negative as a file offset.
    constexpr uint64_t kTopBit = uint64_t(1) << 63;
    if ((controlLength | diffLength | newSize) & kTopBit) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "corrupt header: a length has the top bit set\n");
        return false;
    }
    // Control length 100 and diff length 500 put diff at 132 and extra at 632. Without overflow
    // extraStart is not below diffStart, so checking it covers both offsets.
    const uint64_t diffStart = 32 + controlLength;
    uint64_t extraStart = 0;
    if (__builtin_add_overflow(diffStart, diffLength, &extraStart) || extraStart & kTopBit ||
        (limits.patchLength && extraStart > *limits.patchLength)) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "corrupt header: regions pass the end of the patch\n");
        return false;
    }
    if (limits.outputCapacity && newSize > *limits.outputCapacity) {
        ZLLogWrite(gLogHandle, 3, kRoutine,
                   "new size %llu exceeds the %llu bytes free for the new file\n",
                   static_cast<unsigned long long>(newSize),
                   static_cast<unsigned long long>(*limits.outputCapacity));
        return false;
    }

    ZTBZStreamPtr control = BZOpen(patchReader, kZTPatchControl, 32);
    if (!control) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "failed to open control region: %s\n", strerror(errno));
        return false;
    }
    ZTBZStreamPtr diff = BZOpen(patchReader, kZTPatchDiff, off_t(diffStart));
    if (!diff) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "failed to open diff region: %s\n", strerror(errno));
        return false;
    }
    ZTBZStreamPtr extra = BZOpen(patchReader, kZTPatchExtra, off_t(extraStart));
    if (!extra) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "failed to open extra region: %s\n", strerror(errno));
        return false;
    }
    std::unique_ptr<uint8_t[]> fileBuffer(new (std::nothrow) uint8_t[kBufferSize]);
    if (!fileBuffer) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "malloc of filebuf failed: %s\n", strerror(errno));
        return false;
    }
    std::unique_ptr<uint8_t[]> patchBuffer(new (std::nothrow) uint8_t[kBufferSize]);
    if (!patchBuffer) {
        ZLLogWrite(gLogHandle, 3, kRoutine, "malloc of patchbuf failed: %s\n", strerror(errno));
        return false;
    }
    // An empty output needs no tuple, while the loop below would insist on reading one.
    if (newSize == 0) return true;

    // Leaving the function joins the threads started here, so the patch callback is not used after
    // patchFile returns.
    RegionSource diffSource(std::move(diff)), extraSource(std::move(extra));
    if (limits.prefetchFromSize && newSize >= *limits.prefetchFromSize) {
        // A region whose thread cannot start is read inline, as for a smaller file.
        if (diffSource.startPrefetching()) extraSource.startPrefetching();
    }

    int64_t oldPosition = 0;
    uint64_t newPosition = 0;
    for (;;) {
        // One step: add length, extra length, seek. From old 1000 and new 500, the tuple 100, 20,
        // -30 turns old bytes 1000-1099 plus diff into new bytes 500-599, puts extra bytes at
        // 600-619, and continues at old 1070, new 620.
        uint8_t tuple[24];
        if (bzReadFully(control.get(), tuple, sizeof tuple) != 24) {
            ZLLogWrite(gLogHandle, 3, kRoutine, "failed to read control block\n");
            return false;
        }
        uint64_t addLength = readLE64(tuple);
        uint64_t extraLength = readLE64(tuple + 8);
        uint64_t rawSeek = readLE64(tuple + 16);
        // Sign and magnitude, not two's complement: 5 with the top bit set means -5.
        int64_t seek = (rawSeek & kTopBit) ? -int64_t(rawSeek & ~kTopBit) : int64_t(rawSeek);
        // Each part alone fits the new file, so the output ends at most one tuple past the new
        // size; positions may not overflow.
        int64_t oldEnd = 0;
        uint64_t newEnd = 0;
        if (addLength > newSize || extraLength > newSize ||
            __builtin_add_overflow(oldPosition, int64_t(addLength), &oldEnd) ||
            __builtin_add_overflow(oldEnd, seek, &oldEnd) ||
            __builtin_add_overflow(newPosition, addLength + extraLength, &newEnd)) {
            ZLLogWrite(gLogHandle, 3, kRoutine, "corrupt control block\n");
            return false;
        }
        // Works a buffer at a time: 150000 bytes go as 65536, 65536 and 18928.
        while (addLength != 0) {
            size_t n = size_t(std::min<uint64_t>(addLength, kBufferSize));
            ssize_t got = readFully(oldReader, kZTPatchOldFile, fileBuffer.get(), n, oldPosition);
            if (got != ssize_t(n)) {
                ZLLogWrite(gLogHandle, 3, kRoutine, "read %zd from orig file, expected %d\n", got,
                           int(n));
                return false;
            }
            got = diffSource.read(patchBuffer.get(), n);
            if (got != ssize_t(n)) {
                ZLLogWrite(gLogHandle, 3, kRoutine, "read %zd from diff sect, expected %d\n", got,
                           int(n));
                return false;
            }
            addBytes(patchBuffer.get(), fileBuffer.get(), n);
            ssize_t wrote = newWriter(kZTPatchNewFile, patchBuffer.get(), n, off_t(newPosition));
            if (wrote != ssize_t(n)) {
                ZLLogWrite(gLogHandle, 3, kRoutine, "wrote %zd to new file, expected %d\n", wrote,
                           int(n));
                return false;
            }
            oldPosition += int64_t(n);
            newPosition += n;
            addLength -= n;
        }
        while (extraLength != 0) {
            size_t n = size_t(std::min<uint64_t>(extraLength, kBufferSize));
            ssize_t got = extraSource.read(patchBuffer.get(), n);
            if (got != ssize_t(n)) {
                ZLLogWrite(gLogHandle, 3, kRoutine, "read %zd from extra sect, expected %d\n", got,
                           int(n));
                return false;
            }
            ssize_t wrote = newWriter(kZTPatchNewFile, patchBuffer.get(), n, off_t(newPosition));
            if (wrote != ssize_t(n)) {
                ZLLogWrite(gLogHandle, 3, kRoutine, "wrote %zd to new file, expected %d\n", wrote,
                           int(n));
                return false;
            }
            newPosition += n;
            extraLength -= n;
        }
        // Relative to the end of the bytes just added. The result may be negative; positionalRead
        // refuses it if a later tuple reads from there.
        oldPosition += seek;
        // The output size ends the loop, not the end of the control region. Control data that runs
        // out sooner fails the 24-byte read above.
        if (newPosition >= newSize) return true;
    }
}

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool openInput(int dirFd, const char* path, Descriptor& out, struct stat& st) {
    out.fd = ::openat(dirFd, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (out.fd < 0) {
        ZLLogWrite(gLogHandle, 3, "patch_file", "open(%s): %s\n", path, strerror(errno));
        return false;
    }
    if (::fstat(out.fd, &st) != 0) {
        ZLLogWrite(gLogHandle, 3, "patch_file", "fstat(%s): %s\n", path, strerror(errno));
        return false;
    }
    return true;
}

// pread leaves the file position alone, which lets several threads share one descriptor.
ssize_t positionalRead(int fd, void* buffer, size_t length, off_t offset) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        ssize_t n = ::pread(fd, buffer, length, offset);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

// Returns 0 or -1. outputFd stays the caller's and is not truncated, so a longer existing file
// would keep its tail; patchEntry passes a newly created one.
int patch_file_at(int oldDirFd, const char* oldPath, int patchDirFd, const char* patchPath,
                  int outputFd) {
    Descriptor oldFile, patch;
    struct stat oldStat, patchStat;
    if (!openInput(oldDirFd, oldPath, oldFile, oldStat)) return -1;
    if (!openInput(patchDirFd, patchPath, patch, patchStat)) return -1;
    ZTPatchLimits limits;
    limits.patchLength = uint64_t(patchStat.st_size);
    // Positional reads may run on several threads at once; below a megabyte a thread costs more
    // than it saves.
    limits.prefetchFromSize = kPrefetchFromSize;
    struct statvfs vfs;
    struct stat outStat;
    // Bytes the output already has count as room because they get overwritten: 1000 free blocks of
    // 4096 and an 8192-byte output allow 4104192 bytes. For a non-regular file, or when a query
    // fails, no capacity is set.
    if (::fstatvfs(outputFd, &vfs) == 0 && ::fstat(outputFd, &outStat) == 0 &&
        S_ISREG(outStat.st_mode)) {
        limits.outputCapacity =
            uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize) + uint64_t(outStat.st_size);
    }
    auto oldReader = [&](int, void* buffer, size_t length, off_t offset) {
        return positionalRead(oldFile.fd, buffer, length, offset);
    };
    auto patchReader = [&](int, void* buffer, size_t length, off_t offset) {
        return positionalRead(patch.fd, buffer, length, offset);
    };
    // Completes partial writes itself, since patchFile takes a short count as failure.
    auto writer = [&](int, void* buffer, size_t length, off_t offset) -> ssize_t {
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::pwrite(outputFd, static_cast<char*>(buffer) + done, length - done,
                                 offset + off_t(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return done ? ssize_t(done) : -1;
            }
            done += size_t(n);
        }
        return ssize_t(done);
    };
    if (!patchFile(oldReader, patchReader, writer, limits)) {
        ZLLogWrite(gLogHandle, 3, "patch_file", "patch failed\n");
        return -1;
    }
    return 0;
}

int patch_file(const char* oldPath, const char* patchPath, int outputFd) {
    return patch_file_at(AT_FDCWD, oldPath, AT_FDCWD, patchPath, outputFd);
}
