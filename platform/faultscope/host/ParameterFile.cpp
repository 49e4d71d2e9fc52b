/*
 * Turns the JSON text of a request file into one dictionary of parameters per request, in file
 * order. parseRequests checks the size, the outer shape and each request, and valueOf converts the
 * parameters recursively. The first problem rejects the whole text with a message in *error, so
 * error must not be null.
 */
#include "ParameterFile.h"

#include "fundra/RapidJson.h"

namespace diagnosticshost {

namespace {

// Gives nothing when a value lies deeper than kMaxDepth, and that result passes up through every
// level. The parameters object itself counts as depth 1, its members as 2.
std::optional<FKValue> valueOf(const rapidjson::Value& v, size_t depth) {
    if (depth > kMaxDepth) return std::nullopt;
    if (v.IsNull()) return FKValue::null();
    if (v.IsBool()) return FKValue(v.GetBool());
    // The order of the number tests matters: 5 passes all three and stays signed, only integers
    // above 9223372036854775807 become unsigned, and the rest become doubles.
    if (v.IsInt64()) return FKValue(static_cast<long long>(v.GetInt64()));
    if (v.IsUint64()) return FKValue(static_cast<unsigned long long>(v.GetUint64()));
    if (v.IsNumber()) return FKValue(v.GetDouble());
    if (v.IsString()) return FKValue(std::string(v.GetString(), v.GetStringLength()));
    if (v.IsArray()) {
        FKArray out;
        for (const auto& e : v.GetArray()) {
            auto value = valueOf(e, depth + 1);
            if (!value) return std::nullopt;
            out.push_back(std::move(*value));
        }
        return FKValue(std::move(out));
    }
    FKDictionary out;
    for (const auto& m : v.GetObject()) {
        auto value = valueOf(m.value, depth + 1);
        if (!value) return std::nullopt;
        // When a name is repeated in an object, the last value wins.
        out.insert_or_assign(std::string(m.name.GetString(), m.name.GetStringLength()),
                             std::move(*value));
    }
    return FKValue(std::move(out));
}

}  // namespace

std::optional<std::vector<FKDictionary>> parseRequests(const std::string& text,
                                                       std::string* error) {
    if (text.size() > kMaxRequestFile) {
        *error = "the request file is too large";
        return std::nullopt;
    }
    FKJsonDocument d;
    // The iterative parser keeps deep nesting off the call stack, since the depth limit applies
    // only later, in valueOf.
    d.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (d.HasParseError() || !d.IsArray()) {
        *error = "the requests are not a JSON array";
        return std::nullopt;
    }
    if (d.Size() > kMaxRequests) {
        *error = "more than " + std::to_string(kMaxRequests) + " requests";
        return std::nullopt;
    }
    std::vector<FKDictionary> out;
    for (rapidjson::SizeType n = 0; n < d.Size(); ++n) {
        // Counts from zero, so the second request is reported as "request 1".
        const std::string where = "request " + std::to_string(n) + ": ";
        const auto& r = d[n];
        if (!r.IsObject()) {
            *error = where + "must be an object";
            return std::nullopt;
        }
        // A request of {} is accepted and gives an empty dictionary, which keeps results and
        // requests at the same index.
        FKDictionary parameters;
        for (const auto& m : r.GetObject()) {
            const std::string name(m.name.GetString(), m.name.GetStringLength());
            if (name != "parameters") {
                *error = where + "unknown member \"" + name + "\"";
                return std::nullopt;
            }
            if (!m.value.IsObject()) {
                *error = where + "\"parameters\" must be an object";
                return std::nullopt;
            }
            auto value = valueOf(m.value, 1);
            if (!value) {
                *error = where + "the parameters nest too deep";
                return std::nullopt;
            }
            parameters = *value->asDictionary();
        }
        out.push_back(std::move(parameters));
    }
    return out;
}

}  // namespace diagnosticshost
