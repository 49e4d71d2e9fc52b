/*
 * Converts between JSON text and FKValue trees. Reading feeds rapidjson's events to a Builder,
 * which holds the open containers on a stack and applies the depth and count limits during the
 * parse, so an oversized document is refused before its whole tree exists. Writing walks the tree
 * recursively and turns kinds that JSON lacks into strings, numbers or null, so reading the text
 * back doesn't restore those kinds.
 */
#include "plavorainterfacekit/PLVJSON.h"

#include <rapidjson/memorystream.h>

#include <cmath>
#include <vector>

#include "fundra/RapidJson.h"

namespace {

// Builds values as the reader reports them, refusing (by answering false) what passes a bound.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
  public:
    explicit Builder(const PLVJSONLimits& limits) : limits_(limits) {}

    bool Null() { return add(FKValue::null()); }
    bool Bool(bool b) { return add(FKValue(b)); }
    bool Int(int i) { return add(FKValue(int64_t{i})); }
    bool Uint(unsigned u) { return add(FKValue(int64_t{u})); }
    bool Int64(int64_t i) { return add(FKValue(i)); }
    // The reader reports large positive integers here even if they fit a signed one. 5000000000 is
    // therefore stored as int64_t, and only values above INT64_MAX, such as 9223372036854775808,
    // stay unsigned.
    bool Uint64(uint64_t u) {
        return add(u <= uint64_t(INT64_MAX) ? FKValue(int64_t(u)) : FKValue(u));
    }
    bool Double(double d) {
        return std::isfinite(d) ? add(FKValue(d)) : fail("number out of range");
    }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        return add(FKValue(std::string(s, length)));
    }
    bool StartObject() { return open(true); }
    // The key waits in its frame until the value is complete. A nested object gets a frame of its
    // own, so its keys don't overwrite this one. Repeated keys are refused, since emplace in add
    // would silently keep the first value.
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        Frame& f = stack_.back();
        f.key.assign(s, length);
        if (f.dict.count(f.key)) return fail("duplicate key \"" + f.key + "\"");
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    std::optional<FKValue> result;
    std::string error;

  private:
    // One container still being read; isObject decides whether dict with key or array is in use.
    struct Frame {
        bool isObject;
        FKDictionary dict;
        FKArray array;
        std::string key;
    };

    // Keeps the first reason, and the false answer makes the reader stop.
    bool fail(std::string reason) {
        if (error.empty()) error = std::move(reason);
        return false;
    }
    // Puts a finished value into the innermost open container, or makes it the result if none is
    // open.
    bool add(FKValue v) {
        if (++values_ > limits_.maxValues) return fail("too many values");
        if (stack_.empty()) {
            result = std::move(v);
            return true;
        }
        Frame& f = stack_.back();
        if (f.isObject)
            f.dict.emplace(f.key, std::move(v));
        else
            f.array.push_back(std::move(v));
        return true;
    }
    // A container counts as soon as it opens, so a run of opening brackets meets the limit early.
    // For [1,2] the count goes to 1, 2 and 3, close takes it back to 2, and add raises it to 3
    // again: one array and two numbers. Keys aren't counted.
    bool open(bool isObject) {
        if (stack_.size() >= limits_.maxDepth) return fail("nested too deeply");
        if (++values_ > limits_.maxValues) return fail("too many values");
        stack_.push_back(Frame{isObject, {}, {}, {}});
        return true;
    }
    bool close() {
        // The frame must leave the stack before add runs, so that the container lands in its
        // parent and not in itself.
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        --values_;  // counted when opened
        return add(f.isObject ? FKValue(std::move(f.dict)) : FKValue(std::move(f.array)));
    }

    // Held by reference, so the limits must outlive the builder.
    const PLVJSONLimits& limits_;
    std::vector<Frame> stack_;
    size_t values_ = 0;
};

// The root has depth 0, so values down to depth 64 are written and anything deeper becomes null,
// which also bounds the recursion.
void write(FKJsonWriter<FKJsonStringBuffer>& w, const FKValue& v, int depth) {
    if (depth > 64) {
        w.Null();
        return;
    }
    switch (v.kind()) {
        case FKValueKind::None:
        case FKValueKind::Null:
            w.Null();
            break;
        case FKValueKind::Boolean:
            w.Bool(*v.asBool());
            break;
        case FKValueKind::Integer:
            w.Int64(*v.asInt64());
            break;
        case FKValueKind::UnsignedInteger:
            w.Uint64(*v.asUInt64());
            break;
        case FKValueKind::Double: {
            double d = *v.asDouble();
            // JSON has no notation for infinity or NaN, so these become null and the document
            // remains valid.
            if (std::isfinite(d))
                w.Double(d);
            else
                w.Null();
            break;
        }
        case FKValueKind::String:
            w.String(v.asString()->c_str(), v.asString()->size());
            break;
        case FKValueKind::Data: {
            static const char* alphabet =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            const FKData& d = *v.asData();
            std::string out;
            // Base64: each three bytes become four characters, and missing bytes are padded with
            // '='. The single byte 0x4D gives n = 0x4D0000, so the indexes are 19 and 16 and the
            // output is "TQ==".
            for (size_t i = 0; i < d.size(); i += 3) {
                uint32_t n = uint32_t(d[i]) << 16;
                if (i + 1 < d.size()) n |= uint32_t(d[i + 1]) << 8;
                if (i + 2 < d.size()) n |= d[i + 2];
                out += alphabet[(n >> 18) & 63];
                out += alphabet[(n >> 12) & 63];
                out += i + 1 < d.size() ? alphabet[(n >> 6) & 63] : '=';
                out += i + 2 < d.size() ? alphabet[n & 63] : '=';
            }
            w.String(out.c_str(), out.size());
            break;
        }
        // Written as a plain number of seconds from the reference date, with nothing to mark it as
        // a date for the reader.
        case FKValueKind::Date:
            w.Double(v.asDate()->timeIntervalSinceReferenceDate());
            break;
        case FKValueKind::UUID: {
            std::string s = v.asUUID()->UUIDString();
            w.String(s.c_str(), s.size());
            break;
        }
        case FKValueKind::Array:
            w.StartArray();
            for (const auto& e : *v.asArray()) write(w, e, depth + 1);
            w.EndArray();
            break;
        case FKValueKind::Dictionary:
            w.StartObject();
            for (const auto& [k, e] : *v.asDictionary()) {
                w.Key(k.c_str(), k.size());
                write(w, e, depth + 1);
            }
            w.EndObject();
            break;
        // Objects are written as their description, a text from which they can't be rebuilt.
        case FKValueKind::Object: {
            std::string s = v.description();
            w.String(s.c_str(), s.size());
            break;
        }
    }
}

}  // namespace

std::optional<FKValue> PLVJSONValueFromText(std::string_view text, std::string* error,
                                            const PLVJSONLimits& limits) {
    auto fail = [&](std::string reason) -> std::optional<FKValue> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    if (text.size() > limits.maxBytes) return fail("document too long");
    Builder builder(limits);
    FKJsonReader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    // The iterative mode keeps nesting off the call stack, encoding validation refuses broken
    // UTF-8, and stopping when done leaves any trailing text to the loop below.
    auto result =
        reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag |
                     rapidjson::kParseStopWhenDoneFlag>(stream, builder);
    if (!result) {
        // When the builder stopped the parse, rapidjson knows only that it was terminated, so the
        // builder's own reason comes first.
        if (!builder.error.empty()) return fail(builder.error);
        return fail("malformed JSON at offset " + std::to_string(result.Offset()));
    }
    // Nothing but white space may follow the document.
    for (size_t i = stream.Tell(); i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t')
            return fail("text after the document");
    if (!builder.result) return fail("no document");
    return builder.result;
}

std::string PLVJSONTextFromValue(const FKValue& value) {
    FKJsonStringBuffer buffer;
    FKJsonWriter<FKJsonStringBuffer> writer(buffer);
    write(writer, value, 0);
    return std::string(buffer.GetString(), buffer.GetSize());
}
