// Bounded JSON reading into values and writing of values, for the documents the cloud-media
// frameworks exchange with services (configurations, queue segments, intent data).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fundra/FKValue.h"

struct PLVJSONLimits {
    size_t maxBytes = 1 << 20;  // text longer than this is refused unread
    size_t maxDepth = 32;       // nesting of arrays and objects
    size_t maxValues = 100000;  // values in the whole document
};

// The value of a JSON text: objects become dictionaries, arrays arrays, integers signed (or
// unsigned above the signed range), other numbers doubles, null the null value. Nothing, with
// the reason, for malformed or oversized text, duplicate keys or text that is not UTF-8.
std::optional<FKValue> PLVJSONValueFromText(std::string_view text, std::string* error,
                                            const PLVJSONLimits& limits = {});
// Compact JSON of a value (data as base64 text, dates as seconds, UUIDs as text, objects as
// their description; nothing as null).
std::string PLVJSONTextFromValue(const FKValue& value);
