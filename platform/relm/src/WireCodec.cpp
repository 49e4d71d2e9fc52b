/*
 * Turns a tree of objects into a tagged little-endian byte stream behind a fixed-size header, and
 * back. On the way out, encodeFrame reserves the header, lets Encoder append the body, then fills
 * in the header from the measured sizes. On the way in, decodeHeader gives the body length that
 * decodeBody then parses with Decoder. Descriptors never appear in the bytes: the body holds an
 * index into a separate list that has to travel beside it. A failure returns false or null and
 * puts a reason into the error string when the caller passed one.
 */
#include "relm/WireCodec.h"

#include <algorithm>
#include <cstring>

namespace relm::wire {

namespace {

// These numbers are the wire format, so encoder and decoder must agree on them and a renumbered
// tag changes the meaning of bytes from a peer. A boolean is carried by its tag alone, with no
// payload.
enum Tag : uint8_t {
    kTagNull = 0,
    kTagFalse = 1,
    kTagTrue = 2,
    kTagInt64 = 3,
    kTagUInt64 = 4,
    kTagDouble = 5,
    kTagString = 6,
    kTagData = 7,
    kTagUuid = 8,
    kTagArray = 9,
    kTagDictionary = 10,
    kTagFd = 11,
    kTagEndpoint = 12,
};

// Least significant byte first, whatever the host's byte order: 0x01020304 goes out as 04 03 02
// 01.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Reads four bytes without a bounds check, so the caller must have made one. The cast before the
// shift keeps a high top byte out of the sign bit of an int.
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}
// Here the cast to 64 bits is essential, because shifts go up to 56 and would exceed the width of
// an int.
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Decodes each character to its code point and accepts only the shortest form. For example C3 A9
// gives 3 from the lead byte, then (3 << 6) | 0x29 = 0xE9, which is above the two-byte minimum of
// 0x80. An empty string is valid.
bool validUtf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = s[i];
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its continuation bytes need extra + 1 bytes in all. The subtraction
        // cannot wrap, since i is below n here.
        if (n - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs this many continuation bytes. C0 80 decodes to 0, below
        // 0x80, and is refused as overlong. Entry 0 is not reached, because one-byte characters
        // have already continued the loop.
        static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Appends to vectors the caller owns and does not roll back, so after a failure both may hold part
// of a message.
struct Encoder {
    std::vector<uint8_t>& out;
    std::vector<int>& fds;
    std::string* error;

    bool fail(const char* why) {
        if (error) *error = why;
        return false;
    }

    // Writes a length and the bytes without a tag. String values put their tag out first, while
    // dictionary keys go without one because their position already tells the decoder what they
    // are.
    bool string(const std::string& s) {
        if (!validUtf8(s)) return fail("string is not valid UTF-8 or holds a NUL");
        if (s.size() > kMaxBodySize) return fail("string too long");
        put32(out, uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
        return true;
    }

    // Writes the position in the list, as a descriptor number means nothing in another process:
    // the first one added to an empty list travels as 0, the next as 1. The size must be written
    // before the push. The descriptor is not duplicated here, so its owner has to keep it open
    // until it has been sent.
    bool fd(int descriptor) {
        if (descriptor < 0) return fail("invalid file descriptor");
        if (fds.size() >= kMaxFds) return fail("too many file descriptors");
        put32(out, uint32_t(fds.size()));
        fds.push_back(descriptor);
        return true;
    }

    // An element of an array or dictionary: a missing one travels as null.
    bool element(const ObjectPtr& e, uint32_t depth) {
        if (e) return value(*e, depth);
        out.push_back(kTagNull);
        return true;
    }

    bool value(const Object& v, uint32_t depth) {
        if (depth > kMaxDepth) return fail("nesting too deep");
        // Stops a large tree early, before each value is added. The last value can still pass the
        // limit, which is why encodeBody measures the result again.
        if (out.size() > kMaxBodySize) return fail("message too large");
        switch (v.type()) {
            case Type::Null:
                out.push_back(kTagNull);
                return true;
            case Type::Bool:
                out.push_back(v.boolValue() ? kTagTrue : kTagFalse);
                return true;
            case Type::Int64:
                out.push_back(kTagInt64);
                put64(out, uint64_t(v.int64Value()));
                return true;
            case Type::UInt64:
                out.push_back(kTagUInt64);
                put64(out, v.uint64Value());
                return true;
            case Type::Double: {
                out.push_back(kTagDouble);
                uint64_t bits;
                double d = v.doubleValue();
                // Copying the bits keeps the exact pattern, including negative zero and NaN
                // payloads, and avoids reading a double through an integer pointer.
                std::memcpy(&bits, &d, 8);
                put64(out, bits);
                return true;
            }
            case Type::String:
                out.push_back(kTagString);
                return string(v.stringValue());
            case Type::Data: {
                const auto& d = v.dataValue();
                if (d.size() > kMaxBodySize) return fail("data too long");
                out.push_back(kTagData);
                put32(out, uint32_t(d.size()));
                out.insert(out.end(), d.begin(), d.end());
                return true;
            }
            case Type::UUID: {
                out.push_back(kTagUuid);
                const auto& u = v.uuidValue();
                out.insert(out.end(), u.begin(), u.end());
                return true;
            }
            case Type::Array: {
                out.push_back(kTagArray);
                // The count goes first so that the decoder knows when to stop; there is no end
                // marker.
                put32(out, uint32_t(v.array()->size()));
                for (const auto& e : *v.array())
                    if (!element(e, depth + 1)) return false;
                return true;
            }
            case Type::Dictionary: {
                out.push_back(kTagDictionary);
                put32(out, uint32_t(v.dictionary()->size()));
                for (const auto& [k, e] : *v.dictionary())
                    if (!string(k) || !element(e, depth + 1)) return false;
                return true;
            }
            case Type::FileDescriptor:
                out.push_back(kTagFd);
                return fd(v.fdValue());
            case Type::Endpoint: {
                auto ref = v.endpointValue();
                if (!ref || !ref->socket) return fail("endpoint without a socket");
                // An endpoint travels as the descriptor of its socket. Only the tag tells it apart
                // from a plain descriptor.
                out.push_back(kTagEndpoint);
                return fd(ref->socket->get());
            }
            case Type::Connection:
                return fail("a connection cannot be sent");
            case Type::Error:
                return fail("an error event cannot be sent");
        }
        return fail("unknown value type");
    }
};

// A cursor over bytes it does not own. p and left move together through skip, and every read must
// first be covered by need or readLength. used runs parallel to fds, and itemsLeft is one budget
// shared by all levels of the recursion.
struct Decoder {
    const uint8_t* p;
    size_t left;
    std::vector<std::shared_ptr<OwnedFd>>& fds;
    std::vector<bool> used;
    std::string* error;
    size_t itemsLeft;  // values the message may still hold (maxItemsForBody)

    ObjectPtr fail(const std::string& why) {
        if (error) *error = why;
        return nullptr;
    }
    bool need(size_t n) const { return left >= n; }
    // Call only after checking that n bytes remain; otherwise left would wrap to a huge value and
    // later checks would pass.
    void skip(size_t n) {
        p += n;
        left -= n;
    }

    // On success n bytes are known to be present, so callers may read them at once. The comparison
    // comes after the length field is skipped: with 10 bytes left, 6 remain for the content and a
    // length of 7 fails.
    bool readLength(uint32_t& n, const char* what) {
        if (!need(4)) {
            fail(std::string("truncated ") + what + " length");
            return false;
        }
        n = get32(p);
        skip(4);
        if (n > left) {
            fail(std::string(what) + " length exceeds the message");
            return false;
        }
        return true;
    }

    bool readString(std::string& s, const char* what) {
        uint32_t n;
        if (!readLength(n, what)) return false;
        s.assign(reinterpret_cast<const char*>(p), n);
        skip(n);
        if (!validUtf8(s)) {
            fail(std::string(what) + " is not valid UTF-8 or holds a NUL");
            return false;
        }
        return true;
    }

    // Lets each descriptor be claimed by one value only, so two objects in a message cannot end up
    // sharing it. The returned pointer shares ownership with the caller's list.
    std::shared_ptr<OwnedFd> readFd() {
        if (!need(4)) {
            fail("truncated descriptor index");
            return nullptr;
        }
        uint32_t index = get32(p);
        skip(4);
        if (index >= fds.size()) {
            fail("descriptor index out of range");
            return nullptr;
        }
        if (used[index]) {
            fail("descriptor used twice");
            return nullptr;
        }
        used[index] = true;
        return fds[index];
    }

    ObjectPtr value(uint32_t depth) {
        if (depth > kMaxDepth) return fail("nesting too deep");
        if (itemsLeft == 0) return fail("too many values for the size of the message");
        // Containers and their elements are charged alike, so an array of three numbers costs
        // four. Dictionary keys are not charged.
        --itemsLeft;
        if (!need(1)) return fail("truncated value");
        uint8_t tag = *p;
        skip(1);
        switch (tag) {
            case kTagNull:
                return Object::makeNull();
            case kTagFalse:
                return Object::makeBool(false);
            case kTagTrue:
                return Object::makeBool(true);
            case kTagInt64:
            case kTagUInt64:
            case kTagDouble: {
                if (!need(8)) return fail("truncated number");
                uint64_t bits = get64(p);
                skip(8);
                // The cast restores the sign: -1 travels as eight FF bytes and comes back as -1.
                if (tag == kTagInt64) return Object::makeInt64(int64_t(bits));
                if (tag == kTagUInt64) return Object::makeUInt64(bits);
                double d;
                std::memcpy(&d, &bits, 8);
                return Object::makeDouble(d);
            }
            case kTagString: {
                std::string s;
                if (!readString(s, "string")) return nullptr;
                return Object::makeString(std::move(s));
            }
            case kTagData: {
                uint32_t n;
                if (!readLength(n, "data")) return nullptr;
                std::vector<uint8_t> d(p, p + n);
                skip(n);
                return Object::makeData(std::move(d));
            }
            case kTagUuid: {
                if (!need(16)) return fail("truncated uuid");
                Uuid u;
                std::memcpy(u.data(), p, 16);
                skip(16);
                return Object::makeUuid(u);
            }
            case kTagArray: {
                if (!need(4)) return fail("truncated array count");
                uint32_t count = get32(p);
                skip(4);
                // Each element takes at least its tag byte, so a larger count cannot be genuine
                // and is refused before memory is reserved for it.
                if (count > left) return fail("array count exceeds the message");
                Array a;
                // A pointer is larger than the one byte an element may take on the wire, so the
                // item budget also caps what a claimed count can reserve.
                a.reserve(std::min<size_t>(count, itemsLeft));
                for (uint32_t i = 0; i < count; ++i) {
                    auto e = value(depth + 1);
                    // A transmitted null arrives as a null object, which leaves the empty pointer
                    // to mean failure, with its reason already recorded deeper down.
                    if (!e) return nullptr;
                    a.push_back(std::move(e));
                }
                return Object::makeArray(std::move(a));
            }
            case kTagDictionary: {
                if (!need(4)) return fail("truncated dictionary count");
                // With 14 bytes left after the count, 14 / 5 allows at most two entries.
                uint32_t count = get32(p);
                skip(4);
                // Every entry takes at least a key length and a tag.
                if (count > left / 5) return fail("dictionary count exceeds the message");
                Dictionary d;
                for (uint32_t i = 0; i < count; ++i) {
                    std::string key;
                    if (!readString(key, "key")) return nullptr;
                    auto e = value(depth + 1);
                    if (!e) return nullptr;
                    // A repeated key spoils the whole message instead of letting the first or last
                    // entry win silently.
                    if (!d.emplace(std::move(key), std::move(e)).second)
                        return fail("duplicate dictionary key");
                }
                return Object::makeDictionary(std::move(d));
            }
            case kTagFd: {
                auto fd = readFd();
                if (!fd) return nullptr;
                return Object::makeFd(std::move(fd));
            }
            case kTagEndpoint: {
                auto fd = readFd();
                if (!fd) return nullptr;
                return Object::makeEndpoint(EndpointRef{fd});
            }
            default:
                // The length of an unknown value cannot be known, so there is no way to skip it
                // and go on.
                return fail("unknown value tag " + std::to_string(tag));
        }
    }
};

}  // namespace

// The fields take 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes, at the offsets decodeHeader reads. Change the
// two functions together.
void encodeHeader(const FrameHeader& h, uint8_t out[kHeaderSize]) {
    std::vector<uint8_t> v;
    v.reserve(kHeaderSize);
    put32(v, kMagic);
    put32(v, h.flags);
    put64(v, h.messageId);
    put64(v, h.replyTo);
    put32(v, h.bodyLength);
    put32(v, h.fdCount);
    std::memcpy(out, v.data(), kHeaderSize);
}

// Fills h before checking the fields, so its content must be ignored when this returns false.
// Bytes after the header are allowed and left alone.
bool decodeHeader(const uint8_t* bytes, size_t length, FrameHeader& h, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (length < kHeaderSize) return fail("truncated frame header");
    if (get32(bytes) != kMagic) return fail("bad frame magic");
    h.flags = get32(bytes + 4);
    h.messageId = get64(bytes + 8);
    h.replyTo = get64(bytes + 16);
    h.bodyLength = get32(bytes + 24);
    h.fdCount = get32(bytes + 28);
    if (h.flags & ~kKnownFlags) return fail("unknown frame flags");
    if ((h.flags & kFlagIsReply) && h.replyTo == 0) return fail("reply without a request id");
    // Even a null message has a tag byte, so encodeBody never produces an empty body.
    if (h.bodyLength == 0) return fail("empty frame body");
    if (h.bodyLength > kMaxBodySize) return fail("frame body too large");
    if (h.fdCount > kMaxFds) return fail("too many descriptors in frame");
    return true;
}

// Appends after whatever body already holds. Sizes are taken from start, so a header reserved in
// front does not count towards the limit.
bool encodeBody(const Object& value, std::vector<uint8_t>& body, std::vector<int>& fds,
                std::string* error) {
    size_t start = body.size();
    Encoder e{body, fds, error};
    if (!e.value(value, 0)) return false;
    if (body.size() - start > kMaxBodySize) {
        if (error) *error = "message too large";
        return false;
    }
    return true;
}

bool isEncodableString(std::string_view text) {
    return validUtf8(text);
}

// The budget grows with the body from a floor of kMinItems up to kMaxItems, so a short message
// cannot demand a large number of objects.
size_t maxItemsForBody(size_t length) {
    return std::min<size_t>(kMaxItems, kMinItems + length / kBytesPerItem);
}

// The bytes must hold exactly one value. Strings and data are copied out, so the buffer may be
// reused after the return.
ObjectPtr decodeBody(const uint8_t* bytes, size_t length,
                     std::vector<std::shared_ptr<OwnedFd>>& fds, std::string* error) {
    if (length > kMaxBodySize) {
        if (error) *error = "frame body too large";
        return nullptr;
    }
    Decoder d{
        bytes, length, fds, std::vector<bool>(fds.size(), false), error, maxItemsForBody(length)};
    auto v = d.value(0);
    if (!v) return nullptr;
    if (d.left != 0) {
        if (error) *error = "trailing bytes after the message";
        return nullptr;
    }
    return v;
}

// Replaces the content of frame but only appends to fds, and fdCount covers the whole list. From
// header only the flags and the two ids are used.
bool encodeFrame(const Object& value, const FrameHeader& header, std::vector<uint8_t>& frame,
                 std::vector<int>& fds, std::string* error) {
    frame.assign(kHeaderSize, 0);
    if (!encodeBody(value, frame, fds, error)) return false;
    FrameHeader h = header;
    h.bodyLength = uint32_t(frame.size() - kHeaderSize);
    h.fdCount = uint32_t(fds.size());
    // Written last, since the body length and descriptor count are known only once the body is
    // encoded.
    encodeHeader(h, frame.data());
    return true;
}

}  // namespace relm::wire
