/*
 * Checks the wire codec in both directions: values built through the public API or by hand are
 * encoded and decoded again, and hand-written bytes that break one rule at a time must be refused
 * with a matching reason. Descriptors go in a list next to the body, which refers to them by
 * index, so the helpers carry both. The malformed bodies spell out value tags and little-endian
 * lengths as literals, so a change of the wire layout has to be repeated here.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "relm/WireCodec.h"
#include "relm/relm.h"

using namespace relm;

namespace {

// Builds one dictionary holding values at the edges of their kinds: a uint64 too large for int64,
// a two-byte UTF-8 character, and an array containing null and an empty dictionary.
ObjectPtr sample() {
    auto d = relm_dictionary_create();
    relm_dictionary_set_bool(d, "bool", true);
    relm_dictionary_set_int64(d, "int", -42);
    relm_dictionary_set_uint64(d, "uint", 0xFFFFFFFFFFFFFFFFull);
    relm_dictionary_set_double(d, "double", 2.5);
    relm_dictionary_set_string(d, "string", "h\xc3\xa9llo");
    // The length is passed explicitly because the first byte is zero, where a C string would
    // already end.
    relm_dictionary_set_data(d, "data", "\x00\x01\x02", 3);
    uint8_t u[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    relm_dictionary_set_uuid(d, "uuid", u);
    auto a = relm_array_create();
    relm_array_append_value(a, relm_int64_create(1));
    relm_array_append_value(a, relm_null_create());
    relm_array_append_value(a, relm_dictionary_create());
    relm_dictionary_set_value(d, "array", a);
    return d;
}

// Copies out the descriptor numbers only and duplicates nothing, so a caller that needs its own
// descriptor must dup it.
std::vector<uint8_t> encode(const ObjectPtr& v, std::vector<int>* fdsOut = nullptr) {
    std::vector<uint8_t> body;
    std::vector<int> fds;
    std::string error;
    // A non-fatal check, since gtest's ASSERT macros work only in functions returning void.
    EXPECT_TRUE(wire::encodeBody(*v, body, fds, &error)) << error;
    if (fdsOut) *fdsOut = fds;
    return body;
}

ObjectPtr decode(const std::vector<uint8_t>& body, std::string* error,
                 std::vector<std::shared_ptr<OwnedFd>> fds = {}) {
    return wire::decodeBody(body.data(), body.size(), fds, error);
}

// Appends x lowest byte first: 100 becomes 64 00 00 00 in hex.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

}  // namespace

TEST(RelmCodec, RoundTripKeepsEveryKindApart) {
    auto v = sample();
    std::string error;
    auto back = decode(encode(v), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(relm_equal(v, back));
    // The exact type is checked as well as equality, so an integer that came back with the other
    // signedness is caught.
    EXPECT_EQ(relm_get_type(relm_dictionary_get_value(back, "int")), RELM_TYPE_INT64);
    EXPECT_EQ(relm_get_type(relm_dictionary_get_value(back, "uint")), RELM_TYPE_UINT64);
    EXPECT_EQ(relm_dictionary_get_uint64(back, "uint"), 0xFFFFFFFFFFFFFFFFull);
    // A signed reader does not see an unsigned value, and the other way round.
    EXPECT_EQ(relm_dictionary_get_int64(back, "uint"), 0);
    EXPECT_EQ(relm_dictionary_get_uint64(back, "int"), 0u);
    size_t len = 0;
    auto bytes = static_cast<const uint8_t*>(relm_dictionary_get_data(back, "data", &len));
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(bytes[2], 2);
}

// An array element or dictionary value that is missing altogether travels as null.
TEST(RelmCodec, MissingElementsTravelAsNull) {
    // Built with the Object factories so that real null pointers sit in the containers, unlike the
    // null object in sample().
    auto v = Object::makeDictionary(
        {{"list", Object::makeArray({Object::makeInt64(1), nullptr, Object::makeString("x")})},
         {"none", nullptr}});
    std::string error;
    auto back = decode(encode(v), &error);
    ASSERT_TRUE(back) << error;
    auto list = relm_dictionary_get_value(back, "list");
    ASSERT_EQ(relm_get_type(list), RELM_TYPE_ARRAY);
    ASSERT_EQ(list->array()->size(), 3u);
    EXPECT_EQ(relm_get_type((*list->array())[0]), RELM_TYPE_INT64);
    EXPECT_EQ(relm_get_type((*list->array())[1]), RELM_TYPE_NULL);
    EXPECT_EQ(relm_get_type((*list->array())[2]), RELM_TYPE_STRING);
    auto none = relm_dictionary_get_value(back, "none");
    // The key must still be present: the lookup has to give a null object, not an empty pointer.
    ASSERT_TRUE(none);
    EXPECT_EQ(relm_get_type(none), RELM_TYPE_NULL);
}

TEST(RelmCodec, DescriptorsTravelBesideTheBody) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto d = relm_dictionary_create();
    // The test's own write end is closed right after this, so the rest passes only if the
    // dictionary holds its own duplicate.
    relm_dictionary_set_fd(d, "fd", p[1]);
    ::close(p[1]);
    std::vector<int> fds;
    auto body = encode(d, &fds);
    ASSERT_EQ(fds.size(), 1u);
    // The duplicate plays the part of the received descriptor, with a number separate from the one
    // the encoder reported.
    std::vector<std::shared_ptr<OwnedFd>> in{std::make_shared<OwnedFd>(::dup(fds[0]))};
    std::string error;
    auto back = decode(body, &error, in);
    ASSERT_TRUE(back) << error;
    int w = relm_dictionary_dup_fd(back, "fd");
    ASSERT_GE(w, 0);
    // A byte that comes out of the original read end proves the decoded descriptor is the same
    // pipe, not just some open number.
    ASSERT_EQ(::write(w, "x", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    ::close(w);
    ::close(p[0]);
}

TEST(RelmCodec, ValuesThatCannotTravelAreRefused) {
    std::vector<uint8_t> body;
    std::vector<int> fds;
    std::string error;
    auto d = relm_dictionary_create();
    relm_dictionary_set_value(d, "e", RELM_ERROR_CONNECTION_INVALID);
    EXPECT_FALSE(wire::encodeBody(*d, body, fds, &error));
    auto bad = relm_dictionary_create();
    // The explicit length 3 keeps the bytes after the NUL; without it the string would be just
    // "a".
    relm_dictionary_set_value(bad, "s", relm::Object::makeString(std::string("a\0b", 3)));
    EXPECT_FALSE(wire::encodeBody(*bad, body, fds, &error));
}

// One bad body, the number of descriptors delivered with it, and a fragment the error text must
// contain.
struct MalformedCase {
    const char* name;
    std::vector<uint8_t> body;
    size_t fds;
    const char* reason;
};

TEST(RelmCodec, MalformedBodiesAreRejectedWithAReason) {
    std::vector<MalformedCase> cases;
    cases.push_back({"empty", {}, 0, "truncated value"});
    cases.push_back({"unknown tag", {200}, 0, "unknown value tag"});
    // Tag 3 is an int64 and needs eight bytes; only two follow.
    cases.push_back({"truncated int", {3, 1, 2}, 0, "truncated number"});
    {
        std::vector<uint8_t> b{6};
        // Claims 100 bytes of text while one follows.
        put32(b, 100);
        b.push_back('a');
        cases.push_back({"string longer than message", b, 0, "string length exceeds"});
    }
    {
        std::vector<uint8_t> b{6};
        put32(b, 2);
        // C3 opens a two-byte sequence, but 28 is no continuation byte.
        b.push_back(0xC3);
        b.push_back(0x28);
        cases.push_back({"invalid utf8", b, 0, "not valid UTF-8"});
    }
    {
        std::vector<uint8_t> b{6};
        put32(b, 1);
        // A NUL is refused on decoding too, with the same reason as broken UTF-8.
        b.push_back(0);
        cases.push_back({"nul in string", b, 0, "not valid UTF-8"});
    }
    {
        std::vector<uint8_t> b{9};
        // The largest possible count with no elements behind it: it must be refused from the
        // count, before anything is sized by it.
        put32(b, 0xFFFFFFFF);
        cases.push_back({"array count", b, 0, "array count exceeds"});
    }
    {
        std::vector<uint8_t> b{10};
        put32(b, 1000);
        b.push_back(0);
        cases.push_back({"dictionary count", b, 0, "dictionary count exceeds"});
    }
    {
        std::vector<uint8_t> b{10};
        put32(b, 2);
        // Both entries are complete (key length 1, "k", null value), so the repeated key is the
        // only fault.
        for (int i = 0; i < 2; ++i) {
            put32(b, 1);
            b.push_back('k');
            b.push_back(0);
        }
        cases.push_back({"duplicate key", b, 0, "duplicate dictionary key"});
    }
    {
        std::vector<uint8_t> b;
        // One hundred arrays of one element each around a null; every count is honest, which
        // leaves depth as the only reason to refuse.
        for (int i = 0; i < 100; ++i) {
            b.push_back(9);
            put32(b, 1);
        }
        b.push_back(0);
        cases.push_back({"too deep", b, 0, "nesting too deep"});
    }
    {
        std::vector<uint8_t> b{11};
        // With one descriptor delivered, only index 0 is valid.
        put32(b, 3);
        cases.push_back({"fd index", b, 1, "descriptor index out of range"});
    }
    {
        std::vector<uint8_t> b{9};
        put32(b, 2);
        // Tags 11 and 12 both take a descriptor index. Both name 0, which is in range, so the
        // refusal is about sharing one descriptor between two values.
        b.push_back(11);
        put32(b, 0);
        b.push_back(12);
        put32(b, 0);
        cases.push_back({"fd twice", b, 1, "descriptor used twice"});
    }
    // The first 0 is a complete null value, so the second is left over.
    cases.push_back({"trailing", {0, 0}, 0, "trailing bytes"});
    cases.push_back({"truncated uuid", {8, 1, 2, 3}, 0, "truncated uuid"});
    {
        std::vector<uint8_t> b{7};
        put32(b, 5);
        cases.push_back({"data longer than message", b, 0, "data length exceeds"});
    }

    for (const auto& c : cases) {
        std::vector<std::shared_ptr<OwnedFd>> fds;
        // Duplicates of standard input will do, as only their number matters here.
        for (size_t i = 0; i < c.fds; ++i) fds.push_back(std::make_shared<OwnedFd>(::dup(0)));
        std::string error;
        auto v = decode(c.body, &error, fds);
        EXPECT_FALSE(v) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST(RelmCodec, MalformedHeadersAreRejected) {
    // A valid header that the cases below copy and then spoil in one field, so each error can come
    // only from that field.
    wire::FrameHeader good;
    good.messageId = 7;
    good.bodyLength = 1;
    uint8_t bytes[wire::kHeaderSize];
    wire::encodeHeader(good, bytes);
    wire::FrameHeader h;
    std::string error;
    ASSERT_TRUE(wire::decodeHeader(bytes, sizeof bytes, h, &error)) << error;
    EXPECT_EQ(h.messageId, 7u);

    struct Case {
        const char* name;
        std::function<void(wire::FrameHeader&)> mutate;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"flags", [](wire::FrameHeader& x) { x.flags = 0x80; }, "unknown frame flags"},
        {"reply id", [](wire::FrameHeader& x) { x.flags = wire::kFlagIsReply; },
         "reply without a request id"},
        {"empty", [](wire::FrameHeader& x) { x.bodyLength = 0; }, "empty frame body"},
        {"large", [](wire::FrameHeader& x) { x.bodyLength = wire::kMaxBodySize + 1; },
         "frame body too large"},
        {"fds", [](wire::FrameHeader& x) { x.fdCount = wire::kMaxFds + 1; },
         "too many descriptors"},
    };
    for (const auto& c : cases) {
        wire::FrameHeader x = good;
        c.mutate(x);
        uint8_t b[wire::kHeaderSize];
        // The encoder has to write the spoiled fields as they are, or the decoder's checks would
        // not be reached.
        wire::encodeHeader(x, b);
        std::string why;
        EXPECT_FALSE(wire::decodeHeader(b, sizeof b, h, &why)) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
    uint8_t badMagic[wire::kHeaderSize];
    std::memcpy(badMagic, bytes, sizeof bytes);
    // Flipping all bits makes the byte differ whatever its value was.
    badMagic[0] ^= 0xFF;
    EXPECT_FALSE(wire::decodeHeader(badMagic, sizeof badMagic, h, &error));
    EXPECT_NE(error.find("bad frame magic"), std::string::npos);
    // The same bytes decoded above, now cut to 10, so only the length is at fault.
    EXPECT_FALSE(wire::decodeHeader(bytes, 10, h, &error));
    EXPECT_NE(error.find("truncated"), std::string::npos);
}

// Each decoded value costs far more than its byte on the wire: a body of one-byte values is
// refused past the bound its size allows, and ordinary large messages stay within it.
TEST(RelmCodec, DecodedValuesAreBoundedByTheSizeOfTheBody) {
    // Builds an array of count equal elements, each a tag followed by valueBytes zeros. 100,000
    // nulls take 100,005 bytes and the same number of int64 values 900,005, so the same count is
    // refused in the small body and accepted in the large one.
    auto arrayBody = [](uint32_t count, uint8_t tag, size_t valueBytes) {
        std::vector<uint8_t> body{9};  // an array
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(count >> (8 * i)));
        for (uint32_t i = 0; i < count; ++i) {
            body.push_back(tag);
            body.insert(body.end(), valueBytes, 0);
        }
        return body;
    };
    const struct {
        uint32_t count;
        uint8_t tag;
        size_t valueBytes;
        bool decodes;
    } cases[] = {
        {200, 0, 0, true},                         // a few nulls: within the minimum
        {100000, 0, 0, false},                     // 100,000 one-byte nulls
        {100000, 3, 8, true},                      // 100,000 int64 values
        {uint32_t(wire::kMaxItems), 3, 8, false},  // past the bound for any size
    };
    for (const auto& c : cases) {
        auto body = arrayBody(c.count, c.tag, c.valueBytes);
        std::vector<std::shared_ptr<OwnedFd>> fds;
        std::string error;
        auto v = wire::decodeBody(body.data(), body.size(), fds, &error);
        EXPECT_EQ(v != nullptr, c.decodes) << c.count << ": " << error;
        if (!c.decodes) {
            // Makes sure the refusal comes from the bound on values and not from a badly built
            // body.
            EXPECT_NE(error.find("too many values"), std::string::npos) << error;
        }
    }
}
