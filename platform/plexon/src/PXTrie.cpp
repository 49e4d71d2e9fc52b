/*
 * Builds, opens and searches a binary table of tracker domains. The layout is a header, fixed-size
 * records sorted by reversed domain, and a string area that the records point into. Both init
 * functions run the same structural check, after which lookups read the bytes in place without
 * further bounds tests. Searching is a binary search repeated for the host and each parent domain,
 * so it depends on the order and lowercasing applied when the table was built.
 */
#include "plexon/PXTrie.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "fundra/FKASCIILowercase.h"

namespace {

// The integers are assembled byte by byte in little-endian order, so the format doesn't depend on
// the machine's byte order or on alignment. Bytes 01 02 00 00 give 513.
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t readU16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint64_t readU64(const uint8_t* p) {
    return uint64_t(readU32(p)) | uint64_t(readU32(p + 4)) << 32;
}

void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}
void putU16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}
void putU64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
    putU32(out, at, uint32_t(v));
    putU32(out, at + 4, uint32_t(v >> 32));
}

struct Record {
    std::string_view reversed;
    std::string_view owner;
    uint32_t flags;
};

// Doesn't check the index; callers keep it below domainCount.
const uint8_t* recordAt(const px_trie_t* trie, uint32_t i) {
    return trie->base + kPXTrieHeaderSize + size_t(i) * kPXTrieRecordSize;
}
const uint8_t* strings(const px_trie_t* trie) {
    return trie->base + kPXTrieHeaderSize + size_t(trie->domainCount) * kPXTrieRecordSize;
}

// Every record's strings lie inside the string area (checked when the trie was opened).
Record record(const px_trie_t* trie, uint32_t i) {
    // A record holds the name offset at 0, owner offset at 4, name length at 8, owner length at 10
    // and flags at 12. The returned views point into the trie's memory and end with it.
    const uint8_t* r = recordAt(trie, i);
    const char* s = reinterpret_cast<const char*>(strings(trie));
    return {std::string_view(s + readU32(r), readU16(r + 8)),
            std::string_view(s + readU32(r + 4), readU16(r + 10)), readU32(r + 12)};
}

// Resets the trie first and fills it only after every test has passed, so a failure leaves an
// empty trie that lookups reject and px_trie_free() accepts.
bool check(px_trie_t* trie, const uint8_t* base, size_t size) {
    *trie = px_trie_t{};
    if (size < kPXTrieHeaderSize || readU32(base) != kPXTrieMagic ||
        readU32(base + 4) != kPXTrieVersion)
        return false;
    uint64_t count = readU32(base + 16);
    uint64_t stringsSize = readU32(base + 24);
    // The sizes must add up exactly, so truncated files and trailing bytes are both refused. The
    // 64-bit arithmetic keeps a large record count from wrapping.
    if (kPXTrieHeaderSize + count * kPXTrieRecordSize + stringsSize != size) return false;
    const uint8_t* records = base + kPXTrieHeaderSize;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* r = records + i * kPXTrieRecordSize;
        // Widening before the addition keeps an offset near the 32-bit limit from wrapping to a
        // small end position. Empty names are refused, but empty owners are allowed.
        uint64_t nameEnd = uint64_t(readU32(r)) + readU16(r + 8);
        uint64_t ownerEnd = uint64_t(readU32(r + 4)) + readU16(r + 10);
        if (readU16(r + 8) == 0 || readU16(r + 8) > kPXTrackerMaxDomainLength ||
            nameEnd > stringsSize || ownerEnd > stringsSize)
            return false;
    }
    trie->base = base;
    trie->size = size;
    trie->timestamp = readU64(base + 8);
    trie->domainCount = uint32_t(count);
    trie->prefixCount = readU32(base + 20);
    trie->stringsSize = uint32_t(stringsSize);
    return true;
}

bool validDomainByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

}  // namespace

// The trie borrows the caller's bytes, which must outlive it. Null bytes are treated as length 0
// and fail with EINVAL.
bool px_trie_init_from_bytes(px_trie_t* trie, const void* bytes, size_t length) {
    if (!trie) return false;
    if (!check(trie, static_cast<const uint8_t*>(bytes), bytes ? length : 0)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Maps the file read-only, and the trie owns the mapping until px_trie_free(). Any earlier
// contents of the trie are overwritten without being unmapped, so free a used trie first.
bool px_trie_init_from_file(px_trie_t* trie, const char* path) {
    if (!trie) return false;
    *trie = px_trie_t{};
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close() may change errno, so the value from the failed call is kept for the caller.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    // An empty file is refused here because mmap rejects a length of 0.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    int saved = errno;
    ::close(fd);
    if (map == MAP_FAILED) {
        errno = saved;
        return false;
    }
    if (!check(trie, static_cast<const uint8_t*>(map), size_t(st.st_size))) {
        ::munmap(map, size_t(st.st_size));
        errno = EINVAL;
        return false;
    }
    // Set only after the check succeeds; it tells px_trie_free() that the bytes are a mapping and
    // not borrowed memory.
    trie->mapped = true;
    return true;
}

void px_trie_free(px_trie_t* trie) {
    if (!trie) return;
    if (trie->mapped && trie->base) ::munmap(const_cast<uint8_t*>(trie->base), trie->size);
    *trie = px_trie_t{};
}

bool px_trie_has_high_ascii(const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(name[i]) > 127) return true;
    return false;
}

// Copies an ASCII name, or converts one with high bytes through the callback, and returns the
// length written, or 0 on failure. The output gets no terminating zero, and upper case is kept.
// After a failure the buffer may already have been written to.
size_t px_tracker_validate_domain(const char* name, size_t length, char* out, size_t capacity,
                                  const px_tracker_convert_fn& convert) {
    if (!name || !out || capacity == 0 || length == 0) return 0;
    size_t written = 0;
    if (px_trie_has_high_ascii(name, length)) {
        if (!convert) return 0;
        written = convert(name, length, out, capacity);
        if (written == 0 || written > capacity) return 0;
    } else {
        if (length > capacity) return 0;
        std::memcpy(out, name, length);
        written = length;
    }
    // The converter's output goes through the same byte test as a plain ASCII name.
    for (size_t i = 0; i < written; ++i)
        if (!validDomainByte(static_cast<unsigned char>(out[i]))) return 0;
    return written;
}

// Writes the complete table to fd, which stays open. Entries with an empty or overlong domain are
// skipped, and domains that differ only in case collapse into one record.
bool px_tracker_build_trie(const std::vector<px_tracker_entry>& entries, int64_t prefixCount,
                           int64_t byteCount, int fd, uint64_t timestamp) {
    struct Item {
        std::string reversed;
        const px_tracker_entry* entry;
    };
    std::vector<Item> items;
    items.reserve(entries.size());
    for (const px_tracker_entry& e : entries) {
        if (e.domain.empty() || e.domain.size() > kPXTrackerMaxDomainLength) continue;
        std::string reversed = FKASCIILowercase(e.domain);
        // Reversing puts the top-level label first, so a parent domain becomes a prefix of its
        // subdomains: "example.com" is stored as "moc.elpmaxe".
        std::reverse(reversed.begin(), reversed.end());
        items.push_back({std::move(reversed), &e});
    }
    // The order must match the comparison in px_tracker_lookup(), and it also puts equal names
    // side by side, as std::unique requires.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.reversed < b.reversed; });
    items.erase(std::unique(items.begin(), items.end(),
                            [](const Item& a, const Item& b) { return a.reversed == b.reversed; }),
                items.end());

    std::vector<uint8_t> area;
    // byteCount is only a hint for reserving memory; a wrong value doesn't change the output.
    if (byteCount > 0 && uint64_t(byteCount) < (1u << 30)) area.reserve(size_t(byteCount));
    std::vector<uint8_t> out(kPXTrieHeaderSize + items.size() * kPXTrieRecordSize);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        std::string_view owner = item.entry->owner;
        if (owner.size() > 0xFFFF) owner = owner.substr(0, 0xFFFF);
        size_t at = kPXTrieHeaderSize + i * kPXTrieRecordSize;
        // Offsets count from the start of the string area. For a first entry "a.co" with owner
        // "X", the name is at 0 with length 4, a zero byte follows, the owner is at 5, and the
        // next record's name starts at 7.
        putU32(out, at, uint32_t(area.size()));
        putU16(out, at + 8, uint16_t(item.reversed.size()));
        area.insert(area.end(), item.reversed.begin(), item.reversed.end());
        area.push_back(0);
        putU32(out, at + 4, uint32_t(area.size()));
        putU16(out, at + 10, uint16_t(owner.size()));
        area.insert(area.end(), owner.begin(), owner.end());
        area.push_back(0);
        putU32(out, at + 12, item.entry->flags);
        // Tested after every record because the offsets and the total size are stored in 32 bits.
        // Nothing has been written to fd yet at this point.
        if (area.size() > UINT32_MAX) {
            errno = EFBIG;
            return false;
        }
    }
    putU32(out, 0, kPXTrieMagic);
    putU32(out, 4, kPXTrieVersion);
    putU64(out, 8, timestamp);
    putU32(out, 16, uint32_t(items.size()));
    // Negative counts are stored as 0 and larger ones capped at UINT32_MAX.
    putU32(out, 20, uint32_t(std::clamp<int64_t>(prefixCount, 0, UINT32_MAX)));
    putU32(out, 24, uint32_t(area.size()));
    out.insert(out.end(), area.begin(), area.end());

    size_t done = 0;
    // write() may accept only part of the data or be interrupted by a signal, so the loop
    // continues from the last byte written. After another error, fd may hold a partial table.
    while (done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool px_trie_domain_at(const px_trie_t* trie, uint32_t index, px_tracker_match* match) {
    if (!trie || !trie->base || index >= trie->domainCount) return false;
    Record r = record(trie, index);
    if (match) {
        // The stored name is reversed again to give the domain in its normal order.
        match->domain.assign(r.reversed.rbegin(), r.reversed.rend());
        match->owner = r.owner;
        match->flags = r.flags;
    }
    return true;
}

// Finds the most specific listed domain that equals the host or is a parent of it. A null match
// asks only whether there is one.
bool px_tracker_lookup(const px_trie_t* trie, std::string_view host, px_tracker_match* match) {
    if (!trie || !trie->base || host.empty() || host.size() > kPXTrackerMaxDomainLength)
        return false;
    std::string name = FKASCIILowercase(host);
    // A fully qualified host such as "example.com." matches the same record as "example.com". A
    // host of just "." becomes empty and skips the loop.
    if (name.back() == '.') name.pop_back();
    std::string reversed(name.rbegin(), name.rend());
    // The host, then each parent: the reversed name cut after each label.
    for (size_t cut = reversed.size(); cut > 0;) {
        std::string_view key(reversed.data(), cut);
        uint32_t lo = 0, hi = trie->domainCount;
        // Finds the first record not less than the key, which is the only place where an equal one
        // can be.
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            std::string_view r = record(trie, mid).reversed;
            if (r < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < trie->domainCount && record(trie, lo).reversed == key) {
            Record r = record(trie, lo);
            if (match) {
                match->domain.assign(key.rbegin(), key.rend());
                match->owner = r.owner;
                match->flags = r.flags;
            }
            return true;
        }
        size_t dot = key.rfind('.');
        if (dot == std::string_view::npos) break;
        cut = dot;
    }
    return false;
}
