// The tracker-domain file that the daemon builds and clients map: every tracking domain with its
// owner and flags, in a layout of this framework's own (all numbers little-endian):
//
//   offset 0   magic "PXTR"
//          4   version (u32, 1)
//          8   timestamp (u64: the list's update time in whole seconds since 2001-01-01)
//         16   domain count (u32)
//         20   unique prefix count (u32, the builder's sizing figure, kept for readers)
//         24   string area size in bytes (u32)
//         28   reserved (u32, 0)
//         32   domain records, 16 bytes each, sorted by the byte-reversed name:
//                u32 name offset, u32 owner offset (into the string area),
//                u16 name length, u16 owner length, u32 flags
//        ...   string area: per domain its byte-reversed name, a NUL, its owner, a NUL
//
// Readers map the file read-only and check every count, offset and length against its size
// before they use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t kPXTrieMagic = 0x52545850;  // "PXTR"
inline constexpr uint32_t kPXTrieVersion = 1;
inline constexpr size_t kPXTrieHeaderSize = 32;
inline constexpr size_t kPXTrieRecordSize = 16;
// The longest domain name, in bytes.
inline constexpr size_t kPXTrackerMaxDomainLength = 253;

// Flags of a domain record.
inline constexpr uint32_t kPXTrackerCanBlockRequest = 1u << 0;
inline constexpr uint32_t kPXTrackerWebList = 1u << 1;
inline constexpr uint32_t kPXTrackerAppList = 1u << 2;

// A trie opened from a file (mapped) or read in place from bytes.
struct px_trie_t {
    const uint8_t* base = nullptr;
    size_t size = 0;
    bool mapped = false;
    uint64_t timestamp = 0;
    uint32_t domainCount = 0;
    uint32_t prefixCount = 0;
    uint32_t stringsSize = 0;
};

// Maps the file and checks it. False (errno telling why: ENOENT, EINVAL for a file that is not a
// well-formed trie, ...) leaves the trie empty.
bool px_trie_init_from_file(px_trie_t* trie, const char* path);
// Checks bytes that stay owned by the caller and outlive the trie.
bool px_trie_init_from_bytes(px_trie_t* trie, const void* bytes, size_t length);
// Unmaps a mapped trie and empties it.
void px_trie_free(px_trie_t* trie);

// Whether the name has a byte above 127.
bool px_trie_has_high_ascii(const char* name, size_t length);

// The conversion of a name with non-ASCII letters to its ASCII form: writes at most capacity
// bytes to out and answers the length written, 0 on failure.
using px_tracker_convert_fn =
    std::function<size_t(const char* name, size_t length, char* out, size_t capacity)>;
// Validates a domain name into out (capacity bytes): a name with a byte above 127 goes through
// convert; the result must be 1..capacity bytes of letters, digits, '-', '_' and '.'. Answers
// the length, 0 for a name that is not a valid domain.
size_t px_tracker_validate_domain(const char* name, size_t length, char* out, size_t capacity,
                                  const px_tracker_convert_fn& convert);

// One domain to write; the texts are views the caller keeps alive for the build.
struct px_tracker_entry {
    std::string_view domain;  // ASCII, lower-case
    std::string_view owner;
    uint32_t flags = 0;
};
// Writes the trie of the entries (any order; names over 253 bytes or duplicates are left out)
// to the descriptor at its current position. The figures size the string area in advance. False
// with errno on a write failure.
bool px_tracker_build_trie(const std::vector<px_tracker_entry>& entries, int64_t prefixCount,
                           int64_t byteCount, int fd, uint64_t timestamp);

struct px_tracker_match {
    std::string domain;  // the listed domain (for a lookup: the host or a parent of it)
    std::string_view owner;
    uint32_t flags = 0;
};
// Looks the host up (ASCII, any case): the host itself, else its nearest listed parent domain.
bool px_tracker_lookup(const px_trie_t* trie, std::string_view host, px_tracker_match* match);
// The i-th domain record (in reversed-name order); false when i is out of range.
bool px_trie_domain_at(const px_trie_t* trie, uint32_t index, px_tracker_match* match);
