#pragma once

// The RapidJSON types the engine and the tool use. Include this header instead of RapidJSON's
// own and use these names: their stacks are fundra's (no pointer arithmetic on a stack not yet
// allocated), and their writers never emit text that is not valid UTF-8.
#include <cstring>
#include <string>
#include <string_view>

#include "fundra/RapidJson.h"
#include "phrasio/Utf8.h"

namespace vesk::phrasio {

using JsonStackAllocator = FKJsonStackAllocator;
using JsonDocument = FKJsonDocument;
using JsonStringBuffer = FKJsonStringBuffer;

// A RapidJSON writer whose strings and keys are always valid UTF-8: an ill-formed part of a
// text is written as U+FFFD, never as the raw bytes.
template <class Base>
class Utf8JsonWriter : public Base {
  public:
    using Base::Base;

    bool String(const char* text, rapidjson::SizeType length, bool copy = false) {
        const std::string_view view(text, length);
        if (IsValidUtf8(view)) return Base::String(text, length, copy);
        const std::string valid = ToValidUtf8(view);
        return Base::String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), true);
    }
    bool String(const char* text) {
        return String(text, static_cast<rapidjson::SizeType>(std::strlen(text)));
    }
    bool String(const std::string& text) {
        return String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy = false) {
        return String(text, length, copy);
    }
    bool Key(const char* text) { return String(text); }
    bool Key(const std::string& text) { return String(text); }
};

template <class Stream>
using JsonWriter = Utf8JsonWriter<
    rapidjson::Writer<Stream, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonStackAllocator>>;
template <class Stream>
using JsonPrettyWriter = Utf8JsonWriter<
    rapidjson::PrettyWriter<Stream, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonStackAllocator>>;

}  // namespace vesk::phrasio
