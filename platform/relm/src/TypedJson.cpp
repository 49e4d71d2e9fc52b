/*
 * Converts between the value type and JSON text. Types that JSON lacks are written as an object
 * with a single key starting with "$", such as {"$uint64": 5}. Parsing first builds a JSON
 * document and then converts it recursively; the first failure sets the error text and unwinds the
 * whole conversion with a null result. Printing walks the value and feeds a compact or an
 * indenting writer through the same template. The UUID and base64 helpers at the end serve the
 * tagged forms and can be called by themselves.
 */
#include "relm/TypedJson.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fundra/RapidJson.h"

namespace relm {

namespace {

// A character's position in this string is its 6-bit value; encoding indexes it and decoding
// searches it.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kMaxJsonDepth = 64;

// Accepts text as well as a number, since many JSON tools lose precision above 2^53. Text must be
// used up to its end, so "12x" fails, and 18446744073709551616, one past the largest value, fails
// through errno, which is cleared first because strtoull sets it only on error.
bool parseUnsigned(const rapidjson::Value& v, uint64_t& out) {
    if (v.IsUint64()) {
        out = v.GetUint64();
        return true;
    }
    if (v.IsString()) {
        const char* s = v.GetString();
        if (!*s || *s == '-' || *s == '+') return false;
        char* end = nullptr;
        errno = 0;
        out = std::strtoull(s, &end, 10);
        return errno == 0 && end && *end == 0;
    }
    return false;
}

bool parseSigned(const rapidjson::Value& v, int64_t& out) {
    if (v.IsInt64()) {
        out = v.GetInt64();
        return true;
    }
    if (v.IsString()) {
        const char* s = v.GetString();
        if (!*s) return false;
        char* end = nullptr;
        errno = 0;
        out = std::strtoll(s, &end, 10);
        return errno == 0 && end && *end == 0;
    }
    return false;
}

// A null result means failure, never a JSON null, which becomes an object of type Null. Callers in
// the recursion pass that null up without touching error, so the innermost message is the one
// reported.
ObjectPtr convert(const rapidjson::Value& v, std::string* error, unsigned flags, int depth) {
    auto fail = [&](const std::string& why) -> ObjectPtr {
        if (error) *error = why;
        return nullptr;
    };
    // The outermost value has depth 0, so depth 64 still passes and 65 fails. This bounds the
    // recursion here.
    if (depth > kMaxJsonDepth) return fail("nesting too deep");
    if (v.IsNull()) return Object::makeNull();
    if (v.IsBool()) return Object::makeBool(v.GetBool());
    // The order decides the type: an integer that fits becomes Int64, even if it is positive, and
    // only one above 9223372036854775807 falls through to UInt64. Whoever needs UInt64 5 must
    // write {"$uint64": 5}. Fractions and larger numbers end up as Double.
    if (v.IsInt64()) return Object::makeInt64(v.GetInt64());
    if (v.IsUint64()) return Object::makeUInt64(v.GetUint64());
    if (v.IsNumber()) return Object::makeDouble(v.GetDouble());
    if (v.IsString()) return Object::makeString(std::string(v.GetString(), v.GetStringLength()));
    if (v.IsArray()) {
        Array a;
        for (const auto& e : v.GetArray()) {
            auto o = convert(e, error, flags, depth + 1);
            if (!o) return nullptr;
            a.push_back(std::move(o));
        }
        return Object::makeArray(std::move(a));
    }
    // Only an object with exactly one member is taken as a typed value. With a second key beside
    // it, "$data" is an ordinary key and the object a plain dictionary.
    if (v.MemberCount() == 1 && v.MemberBegin()->name.GetString()[0] == '$') {
        std::string tag = v.MemberBegin()->name.GetString();
        const auto& x = v.MemberBegin()->value;
        if (tag == "$uint64") {
            uint64_t u;
            if (!parseUnsigned(x, u)) return fail("$uint64 needs a non-negative integer");
            return Object::makeUInt64(u);
        }
        if (tag == "$int64") {
            int64_t i;
            if (!parseSigned(x, i)) return fail("$int64 needs an integer");
            return Object::makeInt64(i);
        }
        if (tag == "$double") {
            if (!x.IsNumber()) return fail("$double needs a number");
            return Object::makeDouble(x.GetDouble());
        }
        if (tag == "$data") {
            std::vector<uint8_t> d;
            if (!x.IsString() || !base64Decode(x.GetString(), d))
                return fail("$data needs base64 text");
            return Object::makeData(std::move(d));
        }
        if (tag == "$uuid") {
            Uuid u;
            if (!x.IsString() || !parseUuid(x.GetString(), u)) return fail("$uuid needs a UUID");
            return Object::makeUuid(u);
        }
        if (tag == "$fd") {
            // Opening a path touches the file system, so it happens only if the caller asked for
            // it by flag. The file is opened read-only.
            if (!(flags & kTypedJsonAllowFds)) return fail("descriptors are not allowed here");
            if (!x.IsString()) return fail("$fd needs a file path");
            int fd = ::open(x.GetString(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return fail(std::string("cannot open ") + x.GetString() + ": " +
                            std::strerror(errno));
            return Object::makeFd(fd);
        }
        // Inside archives, {"$class": name} (an object without fields) and {"$date": text}
        // stay for the caller too.
        if ((tag == "$class" || tag == "$date") && (flags & kTypedJsonKeepArchive)) {
            if (!x.IsString()) return fail(tag + " needs text");
            Dictionary d;
            d[tag] = Object::makeString(std::string(x.GetString(), x.GetStringLength()));
            return Object::makeDictionary(std::move(d));
        }
        // The tag stays in the result as a one-key dictionary, while its content is converted by
        // the usual rules. Without the flag it falls to the error below, as do "$class" and
        // "$date".
        if (tag == "$archive" && (flags & kTypedJsonKeepArchive)) {
            auto inner = convert(x, error, flags, depth + 1);
            if (!inner) return nullptr;
            Dictionary d;
            d[tag] = std::move(inner);
            return Object::makeDictionary(std::move(d));
        }
        return fail("unknown typed value " + tag);
    }
    Dictionary d;
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
        auto o = convert(it->value, error, flags, depth + 1);
        if (!o) return nullptr;
        // Built from pointer and length, so a key with an embedded zero byte survives. When a key
        // occurs twice, the later value wins.
        d[std::string(it->name.GetString(), it->name.GetStringLength())] = std::move(o);
    }
    return Object::makeDictionary(std::move(d));
}

// A template, so that the compact and the indenting writer share one walk. Null pointers print as
// null, like objects of type Null.
template <class W>
void write(W& w, const ObjectPtr& o) {
    auto tagged = [&](const char* tag, auto&& body) {
        w.StartObject();
        w.Key(tag);
        body();
        w.EndObject();
    };
    if (!o) {
        w.Null();
        return;
    }
    switch (o->type()) {
        case Type::Null:
            w.Null();
            break;
        case Type::Bool:
            w.Bool(o->boolValue());
            break;
        case Type::Int64:
            w.Int64(o->int64Value());
            break;
        case Type::UInt64:
            // Tagged because a bare 5 would be read back as Int64.
            tagged("$uint64", [&] { w.Uint64(o->uint64Value()); });
            break;
        case Type::Double:
            // JSON has no text for NaN and the infinities.
            if (std::isfinite(o->doubleValue()))
                w.Double(o->doubleValue());
            else
                w.Null();
            break;
        case Type::String:
            w.String(o->stringValue().c_str(), o->stringValue().size());
            break;
        case Type::Data:
            tagged("$data", [&] { w.String(base64Encode(o->dataValue()).c_str()); });
            break;
        case Type::UUID:
            tagged("$uuid", [&] { w.String(o->description().c_str()); });
            break;
        case Type::Array:
            w.StartArray();
            for (const auto& e : *o->array()) write(w, e);
            w.EndArray();
            break;
        case Type::Dictionary:
            w.StartObject();
            for (const auto& [k, e] : *o->dictionary()) {
                w.Key(k.c_str(), k.size());
                write(w, e);
            }
            w.EndObject();
            break;
        // Descriptors, endpoints, connections and errors have no content that text could carry, so
        // these forms are for reading only: convert wants a path for "$fd" and does not know the
        // other three tags.
        case Type::FileDescriptor:
            tagged("$fd", [&] { w.Int(o->fdValue()); });
            break;
        case Type::Endpoint:
            tagged("$endpoint", [&] { w.Bool(true); });
            break;
        case Type::Connection:
            tagged("$connection", [&] { w.Bool(true); });
            break;
        case Type::Error: {
            // Prints the description alone; an error without one gives an empty text.
            auto it = o->dictionary()->find("RelmErrorDescription");
            std::string d =
                it != o->dictionary()->end() && it->second ? it->second->stringValue() : "";
            tagged("$error", [&] { w.String(d.c_str()); });
            break;
        }
    }
}

}  // namespace

ObjectPtr parseTypedJson(const std::string& text, std::string* error, unsigned flags) {
    FKJsonDocument doc;
    // Parsing stops after the first complete value, so text following it is ignored and not
    // reported as an error.
    doc.Parse<rapidjson::kParseStopWhenDoneFlag>(text.c_str(), text.size());
    if (doc.HasParseError()) {
        if (error)
            *error = std::string("JSON error at offset ") + std::to_string(doc.GetErrorOffset()) +
                     ": " + rapidjson::GetParseError_En(doc.GetParseError());
        return nullptr;
    }
    return convert(doc, error, flags, 0);
}

std::string printTypedJson(const ObjectPtr& value, bool pretty) {
    FKJsonStringBuffer buf;
    if (pretty) {
        FKJsonPrettyWriter<FKJsonStringBuffer> w(buf);
        w.SetIndent(' ', 2);
        write(w, value);
    } else {
        FKJsonWriter<FKJsonStringBuffer> w(buf);
        write(w, value);
    }
    return buf.GetString();
}

// Takes only the dashed form of 36 characters, with digits in either case. On failure out is left
// as it was.
bool parseUuid(const std::string& text, Uuid& out) {
    std::string hex;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-') {
            if (i != 8 && i != 13 && i != 18 && i != 23) return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        hex += c;
    }
    // Dashes were allowed at four places only, so 32 digits in 36 characters mean that all four
    // are there.
    if (hex.size() != 32 || text.size() != 36) return false;
    for (int i = 0; i < 16; ++i)
        out[i] = uint8_t(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return true;
}

std::string base64Encode(const std::vector<uint8_t>& in) {
    std::string out;
    size_t i = 0;
    // Writing the bound as i + 2 < size avoids size - 2, which would wrap around for inputs
    // shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += kB64[n & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t n = in[i] << 16;
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        // Two bytes left over give three characters and one "=". For 4D 61, n is 4D6100 in hex,
        // its 6-bit groups are 19, 22 and 4, and the output is "TWE=".
        uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict: the length must be a multiple of 4, and line breaks or spaces fail. Empty text gives
// empty output. After a failure out may hold the bytes decoded so far.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    if (text.size() % 4) return false;
    uint32_t buf = 0;
    int bits = 0;
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding may stand only in the last two places, and the check below refuses a
            // character after it, as in "TW=E".
            if (i + 2 < text.size()) return false;
            ++pad;
            continue;
        }
        if (pad) return false;
        const char* p = std::strchr(kB64, c);
        // strchr also finds the string's terminator, so a zero byte in the text needs its own
        // test.
        if (!p || !c) return false;
        // Old bits are shifted out at the top of buf; at most 12 are pending at once. "TWE=" gives
        // 4D after two characters and 61 after the third, and the 2 bits left over are dropped.
        buf = (buf << 6) | uint32_t(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(buf >> bits));
        }
    }
    return true;
}

}  // namespace relm
