// The compact binary property-list form:
//   magic "FKPL1" (keyed archives: "FKKA1"), then one value.
//   value = tag byte, then
//     0x00 null (archives only)     0x01 false           0x02 true
//     0x03 integer: zig-zag varint  0x04 unsigned: varint
//     0x05 double: 8 bytes LE       0x06 string: varint length, UTF-8 bytes
//     0x07 data: varint length, bytes
//     0x08 date: 8 bytes LE double (seconds since the reference date)
//     0x09 UUID: 16 bytes
//     0x0A array: varint count, values
//     0x0B dictionary: varint count, (key string without tag, value) pairs, keys unique
//     0x0C object (archives only): class name string without tag, then a dictionary body
//   Nothing may follow the value.
#include <cstring>

#include "PropertyListCodec.h"
#include "fundra/FKBinaryPropertyListPieces.h"

namespace fundra_internal {

namespace {

// Writes and reads values as tagged bytes, for plain property lists and for keyed archives, which
// share one grammar but differ in magic and in admitting null and objects. Writer appends to a
// buffer it does not own, and Reader moves a pointer over the input; both recurse through value
// and dict, and a failure unwinds the recursion with its reason in err. encodeBinary and
// decodeBinary handle whole documents. The remaining functions handle a document in pieces, so
// their callers must keep the order: head first, then exactly as many entries as the head
// announced.
enum Tag : uint8_t {
    kNull = 0x00,
    kFalse = 0x01,
    kTrue = 0x02,
    kInt = 0x03,
    kUInt = 0x04,
    kDouble = 0x05,
    kString = 0x06,
    kData = 0x07,
    kDate = 0x08,
    kUUID = 0x09,
    kArray = 0x0A,
    kDict = 0x0B,
    kObject = 0x0C,
};

// The outermost value has depth 0, so depth 512 is still written and 513 is refused, which bounds
// the recursion. Reading has its own bound, limits.maxDepth.
constexpr int kMaxWriteDepth = 512;

// Output goes straight into out, so a failed write can leave part of a value there; the callers
// drop the buffer or cut it back to its earlier size.
struct Writer {
    FKData& out;
    bool archive;
    FKErrorPtr err;

    // Emits seven bits at a time, lowest first, with the top bit set on all bytes but the last.
    // 300 becomes AC 02: the low seven bits 2C with the top bit set, then 300 >> 7 = 2. Zero takes
    // one byte.
    void varint(uint64_t v) {
        while (v >= 0x80) {
            out.push_back(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<uint8_t>(v));
    }
    // Shifting instead of copying memory gives little-endian order on any host.
    void fixed64(uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void dbl(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        fixed64(bits);
    }
    void bytes(const void* p, size_t n) {
        varint(n);
        auto b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    // Checks the text before writing its length, so a bad string adds nothing itself, though a tag
    // pushed by the caller stays in out.
    bool str(std::string_view s) {
        if (!isValidUTF8(s.data(), s.size())) {
            err = writeInvalid("string is not valid UTF-8");
            return false;
        }
        bytes(s.data(), s.size());
        return true;
    }
    // Writes no tag, because dictionaries and archived objects share this body. Pairs come out in
    // the map's key order, and their values count as one level deeper.
    bool dict(const FKDictionary& d, int depth) {
        varint(d.size());
        for (const auto& [k, v] : d) {
            if (!str(k) || !value(v, depth + 1)) return false;
        }
        return true;
    }

    bool value(const FKValue& v, int depth) {
        if (depth > kMaxWriteDepth) {
            err = writeInvalid("nesting too deep");
            return false;
        }
        switch (v.kind()) {
            case FKValueKind::None:
                err = writeInvalid("nothing is not a property-list value");
                return false;
            case FKValueKind::Null:
                if (!archive) {
                    err = writeInvalid("null is not a property-list value");
                    return false;
                }
                out.push_back(kNull);
                return true;
            case FKValueKind::Boolean:
                out.push_back(*v.asBool() ? kTrue : kFalse);
                return true;
            case FKValueKind::Integer: {
                int64_t i = *v.asInt64();
                out.push_back(kInt);
                // Zig-zag keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. For
                // a negative i, i >> 63 is all ones and inverts the doubled value; otherwise it is
                // zero. The left shift is done unsigned so that it cannot overflow a signed
                // integer.
                varint((static_cast<uint64_t>(i) << 1) ^ static_cast<uint64_t>(i >> 63));
                return true;
            }
            case FKValueKind::UnsignedInteger:
                out.push_back(kUInt);
                varint(*v.asUInt64());
                return true;
            case FKValueKind::Double:
                out.push_back(kDouble);
                dbl(*v.asDouble());
                return true;
            case FKValueKind::String:
                out.push_back(kString);
                return str(*v.asString());
            case FKValueKind::Data:
                out.push_back(kData);
                bytes(v.asData()->data(), v.asData()->size());
                return true;
            case FKValueKind::Date:
                // The reader applies the same test, so a date refused there is never written here.
                if (!isStorableDate(v.asDate()->timeIntervalSinceReferenceDate())) {
                    err = writeInvalid("date out of range");
                    return false;
                }
                out.push_back(kDate);
                dbl(v.asDate()->timeIntervalSinceReferenceDate());
                return true;
            case FKValueKind::UUID: {
                out.push_back(kUUID);
                // Copied because asUUID() returns a temporary; begin and end must come from one
                // array that is still alive.
                const FKUUID::Bytes b = v.asUUID()->bytes();
                out.insert(out.end(), b.begin(), b.end());
                return true;
            }
            case FKValueKind::Array:
                out.push_back(kArray);
                varint(v.asArray()->size());
                for (const auto& e : *v.asArray())
                    if (!value(e, depth + 1)) return false;
                return true;
            case FKValueKind::Dictionary:
                out.push_back(kDict);
                return dict(*v.asDictionary(), depth);
            case FKValueKind::Object: {
                // The cast gives null for an object of any other class, so even an archive accepts
                // only ArchivedNode.
                auto node = v.asObject<ArchivedNode>();
                if (!archive || !node) {
                    err = writeInvalid("objects are not property-list values");
                    return false;
                }
                out.push_back(kObject);
                return str(node->archivedClass) && dict(node->fields, depth);
            }
        }
        return false;
    }
};

// Keeps p at or before end: each read checks the room left before moving p. limits is held by
// reference and must outlive the reader. An absent value signals failure, which is unambiguous
// because no tag decodes to nothing.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool archive;
    const FKPropertyListLimits& limits;
    size_t elements = 0;
    FKErrorPtr err;

    // Keeps the first reason, the one closest to the bad byte; returning false lets callers fail
    // in one statement.
    bool fail(const std::string& what) {
        if (!err) err = readCorrupt(what);
        return false;
    }
    size_t left() const { return static_cast<size_t>(end - p); }

    bool varint(uint64_t* v) {
        uint64_t r = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p == end) return fail("truncated number");
            uint8_t b = *p++;
            // The tenth byte has room for bit 63 only, so any of its bits 1 to 6 would be lost.
            // The largest value is nine bytes FF, then 01. A tenth byte that asks for another
            // leaves the loop and fails below.
            if (shift == 63 && (b & 0x7E)) return fail("number too large");
            r |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                *v = r;
                return true;
            }
        }
        return fail("number too long");
    }
    bool length(uint64_t* n, size_t minBytesEach) {
        if (!varint(n)) return false;
        // Dividing avoids the overflow that multiplying an untested n could cause. With 10 bytes
        // left and 2 bytes each, 5 entries pass and 6 fail.
        if (*n > left() / minBytesEach) return fail("length beyond the end of the data");
        return true;
    }
    bool fixed64(uint64_t* v) {
        if (left() < 8) return fail("truncated value");
        uint64_t r = 0;
        for (int i = 0; i < 8; ++i) r |= static_cast<uint64_t>(p[i]) << (8 * i);
        p += 8;
        *v = r;
        return true;
    }
    bool dbl(double* d) {
        uint64_t bits;
        if (!fixed64(&bits)) return false;
        std::memcpy(d, &bits, 8);
        return true;
    }
    bool str(std::string* s) {
        uint64_t n;
        if (!length(&n, 1)) return false;
        // length has already shown that n bytes remain, so the check, the copy and the step
        // forward stay inside the input.
        if (!isValidUTF8(reinterpret_cast<const char*>(p), n))
            return fail("string is not valid UTF-8");
        s->assign(reinterpret_cast<const char*>(p), n);
        p += n;
        return true;
    }
    // Counts containers as well as what they hold, but not keys: an array of three integers counts
    // as 4.
    bool count() {
        if (++elements > limits.maxElements) return fail("too many values");
        return true;
    }
    bool dict(FKDictionary* d, size_t depth) {
        uint64_t n;
        // A pair takes at least two bytes, one for the key's length and one for the value's tag.
        if (!length(&n, 2)) return false;
        for (uint64_t i = 0; i < n; ++i) {
            std::string k;
            if (!str(&k)) return false;
            FKValue v = value(depth + 1);
            if (!v) return false;
            // emplace keeps the first entry and reports the repeat, so a repeated key fails the
            // whole read instead of silently picking one value.
            if (!d->emplace(std::move(k), std::move(v)).second)
                return fail("duplicate dictionary key");
        }
        return true;
    }

    FKValue value(size_t depth) {
        // Tested before any byte is read, so recursion stops one level past the limit; a value at
        // exactly maxDepth is accepted.
        if (depth > limits.maxDepth) {
            fail("nesting too deep");
            return {};
        }
        if (!count()) return {};
        if (p == end) {
            fail("truncated value");
            return {};
        }
        uint8_t tag = *p++;
        switch (tag) {
            case kNull:
                // Leaves the switch for the shared failure below, so a plain property list treats
                // this tag like an unknown one.
                if (!archive) break;
                return FKValue::null();
            case kFalse:
                return FKValue(false);
            case kTrue:
                return FKValue(true);
            case kInt: {
                uint64_t z;
                if (!varint(&z)) return {};
                // Undoes the zig-zag: the right-hand part is zero for an even z and all ones for
                // an odd one. z = 3 gives 1 with every bit inverted, which is -2.
                return FKValue(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1)));
            }
            case kUInt: {
                uint64_t u;
                if (!varint(&u)) return {};
                return FKValue(u);
            }
            case kDouble: {
                double d;
                if (!dbl(&d)) return {};
                return FKValue(d);
            }
            case kString: {
                std::string s;
                if (!str(&s)) return {};
                return FKValue(std::move(s));
            }
            case kData: {
                uint64_t n;
                if (!length(&n, 1)) return {};
                FKData d(p, p + n);
                p += n;
                return FKValue(std::move(d));
            }
            case kDate: {
                double d;
                if (!dbl(&d)) return {};
                if (!isStorableDate(d)) {
                    fail("date out of range");
                    return {};
                }
                return FKValue(FKDate(d));
            }
            case kUUID: {
                if (left() < 16) {
                    fail("truncated UUID");
                    return {};
                }
                FKUUID::Bytes b;
                std::memcpy(b.data(), p, 16);
                p += 16;
                return FKValue(FKUUID(b));
            }
            case kArray: {
                uint64_t n;
                // Each element takes at least its tag byte, so n cannot exceed the bytes left.
                // This keeps the reserve below in proportion to the input, whatever count it
                // claims.
                if (!length(&n, 1)) return {};
                FKArray a;
                a.reserve(n);
                for (uint64_t i = 0; i < n; ++i) {
                    FKValue v = value(depth + 1);
                    if (!v) return {};
                    a.push_back(std::move(v));
                }
                return FKValue(std::move(a));
            }
            case kDict: {
                FKDictionary d;
                if (!dict(&d, depth)) return {};
                return FKValue(std::move(d));
            }
            case kObject: {
                if (!archive) break;
                std::string cls;
                FKDictionary d;
                if (!str(&cls) || !dict(&d, depth)) return {};
                return FKValue(std::make_shared<const ArchivedNode>(std::move(cls), std::move(d)));
            }
            default:
                break;
        }
        fail("unknown value tag " + std::to_string(tag));
        return {};
    }
};

}  // namespace

// Encodes into a buffer of its own and moves it to out only on success, so a failure leaves out as
// it was.
bool encodeBinary(const FKValue& value, bool archive, FKData* out, FKErrorPtr* error) {
    const char* magic = archive ? kArchiveMagic : kBinaryMagic;
    FKData buf(magic, magic + kMagicLength);
    buf.reserve(256);
    Writer w{buf, archive, nullptr};
    if (!w.value(value, 0)) return FKSetError(error, w.err);
    *out = std::move(buf);
    return true;
}

FKValue decodeBinary(const uint8_t* bytes, size_t length, bool archive,
                     const FKPropertyListLimits& limits, FKErrorPtr* error) {
    const char* magic = archive ? kArchiveMagic : kBinaryMagic;
    if (length > limits.maxBytes) {
        FKSetError(error, readCorrupt("data too large"));
        return {};
    }
    // The length is tested first so that memcmp does not read past a short input.
    if (length < kMagicLength || std::memcmp(bytes, magic, kMagicLength) != 0) {
        FKSetError(error,
                   readCorrupt(archive ? "not a keyed archive" : "not a binary property list"));
        return {};
    }
    Reader r{bytes + kMagicLength, bytes + length, archive, limits, 0, nullptr};
    FKValue v = r.value(0);
    // A complete value followed by more bytes is refused, and the value already read is dropped.
    if (v && r.p != r.end) {
        r.fail("data after the end of the value");
        v = FKValue();
    }
    if (!v) FKSetError(error, r.err ? r.err : readCorrupt("malformed data"));
    return v;
}

namespace {
// Where the elements of an archive's root array sit: depth 0 is the top node, 1 the array.
constexpr size_t kRootArrayElementDepth = 2;
// Shared by the writer and the reader of the head, which must agree on it.
constexpr std::string_view kRootKey = "root";
}  // namespace

// Writes an object with an empty class name whose one field holds the array. For three elements
// the bytes after the magic are 0C 00 01 04, the four letters of the key, 0A 03. The caller must
// then append exactly count elements and nothing more.
void appendArchivedArrayHead(uint64_t count, FKData* out) {
    out->insert(out->end(), kArchiveMagic, kArchiveMagic + kMagicLength);
    Writer w{*out, true, nullptr};
    out->push_back(kObject);
    w.str("");
    w.varint(1);
    w.str(kRootKey);
    out->push_back(kArray);
    w.varint(count);
}

// Accepts just the layout that appendArchivedArrayHead writes. False can also mean an archive of
// another shape, so no error is reported. offset is set only on success, while count may already
// have changed when its length check fails.
bool readArchivedArrayHead(const uint8_t* bytes, size_t length, uint64_t* count, size_t* offset) {
    FKPropertyListLimits limits;
    if (length < kMagicLength || std::memcmp(bytes, kArchiveMagic, kMagicLength) != 0) return false;
    Reader r{bytes + kMagicLength, bytes + length, true, limits, 0, nullptr};
    std::string cls, key;
    uint64_t fields;
    // Each test relies on the ones before it: the end is checked before the tag is read, and a
    // failed read stops the chain.
    if (r.p == r.end || *r.p++ != kObject || !r.str(&cls) || !cls.empty()) return false;
    if (!r.length(&fields, 2) || fields != 1 || !r.str(&key) || key != kRootKey) return false;
    if (r.p == r.end || *r.p++ != kArray || !r.length(count, 1)) return false;
    *offset = static_cast<size_t>(r.p - bytes);
    return true;
}

// Starts at the depth the element has inside the whole archive, so the nesting bound matches
// encodeBinary's. A failure cuts out back to its earlier size and keeps the elements appended
// before.
bool appendArchivedArrayElement(const FKValue& archived, FKData* out, FKErrorPtr* error) {
    size_t size = out->size();
    Writer w{*out, true, nullptr};
    if (w.value(archived, kRootArrayElementDepth)) return true;
    out->resize(size);
    return FKSetError(error, w.err);
}

// Reads one element at *offset, which must not exceed length, and moves *offset to the next one.
// Counting starts anew with each call, so maxElements bounds a single element; *values lets the
// caller keep a total. On failure both stay unchanged. Bytes after the element are left for the
// next call.
FKValue readArchivedArrayElement(const uint8_t* bytes, size_t length, size_t* offset,
                                 const FKPropertyListLimits& limits, size_t* values,
                                 FKErrorPtr* error) {
    Reader r{bytes + *offset, bytes + length, true, limits, 0, nullptr};
    FKValue v = r.value(kRootArrayElementDepth);
    if (!v) {
        FKSetError(error, r.err ? r.err : readCorrupt("malformed data"));
        return {};
    }
    *offset = static_cast<size_t>(r.p - bytes);
    *values = r.elements;
    return v;
}

}  // namespace fundra_internal

using namespace fundra_internal;

void FKBinaryPropertyListAppendHeader(FKData& out) {
    out.insert(out.end(), kBinaryMagic, kBinaryMagic + kMagicLength);
}

// count must equal the number of key and value pairs appended afterwards, because a reader takes
// exactly that many. The keys may come in any order but must differ, since the reader refuses
// duplicates.
void FKBinaryPropertyListAppendDictionaryStart(size_t count, FKData& out) {
    Writer w{out, false, nullptr};
    out.push_back(kDict);
    w.varint(count);
}

// Needs no cutting back on failure, because str rejects a bad key before it writes anything.
bool FKBinaryPropertyListAppendKey(std::string_view key, FKData& out, FKErrorPtr* error) {
    Writer w{out, false, nullptr};
    if (!w.str(key)) return FKSetError(error, w.err);
    return true;
}

// Removes a partly written value on failure, so out again ends with the key that precedes it.
bool FKBinaryPropertyListAppendValue(const FKValue& value, FKData& out, FKErrorPtr* error) {
    size_t size = out.size();
    Writer w{out, false, nullptr};
    if (w.value(value, 0)) return true;
    out.resize(size);
    return FKSetError(error, w.err);
}
