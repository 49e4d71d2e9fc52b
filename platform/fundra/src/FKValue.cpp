/*
 * Implements a tagged value over a variant and takes the kind straight from the variant's index.
 * The accessors starting with "as" answer only for the exact kind held, while integerValue,
 * doubleValue and their siblings convert between numbers, booleans and strings, falling back to
 * zero. Containers and objects are held by pointer, so equality looks at what they point to.
 * Printing, the property list check and equality all recurse through nested containers.
 */
#include "fundra/FKValue.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

const char* FKValueKindName(FKValueKind kind) {
    switch (kind) {
        case FKValueKind::None:
            return "nothing";
        case FKValueKind::Null:
            return "null";
        case FKValueKind::Boolean:
            return "boolean";
        case FKValueKind::Integer:
            return "integer";
        case FKValueKind::UnsignedInteger:
            return "unsigned integer";
        case FKValueKind::Double:
            return "double";
        case FKValueKind::String:
            return "string";
        case FKValueKind::Data:
            return "data";
        case FKValueKind::Date:
            return "date";
        case FKValueKind::UUID:
            return "UUID";
        case FKValueKind::Array:
            return "array";
        case FKValueKind::Dictionary:
            return "dictionary";
        case FKValueKind::Object:
            return "object";
    }
    return "?";
}

FKValue::FKValue(FKObjectPtr o) {
    // A null pointer is not stored, so a value built here never has the Object kind with nothing
    // behind it; describe and operator== dereference the object without a check.
    if (o) v_ = std::move(o);
}

FKValue FKValue::null() {
    FKValue v;
    v.v_ = NullTag{};
    return v;
}

FKValueKind FKValue::kind() const {
    // Relies on the enumerators and the variant's alternatives being in the same order. Inserting
    // into one without the other would mislabel the kinds that follow.
    return static_cast<FKValueKind>(v_.index());
}

bool FKValue::isNumber() const {
    auto k = kind();
    return k == FKValueKind::Boolean || k == FKValueKind::Integer ||
           k == FKValueKind::UnsignedInteger || k == FKValueKind::Double;
}

std::optional<bool> FKValue::asBool() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    return std::nullopt;
}
std::optional<int64_t> FKValue::asInt64() const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    return std::nullopt;
}
std::optional<uint64_t> FKValue::asUInt64() const {
    if (auto p = std::get_if<uint64_t>(&v_)) return *p;
    return std::nullopt;
}
std::optional<double> FKValue::asDouble() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    return std::nullopt;
}
// The pointer leads into this value and lapses when the value is reassigned or destroyed.
const std::string* FKValue::asString() const {
    return std::get_if<std::string>(&v_);
}
// The pointer does not share ownership, so it is valid only while some value still holds the data;
// asArray and asDictionary behave alike.
const FKData* FKValue::asData() const {
    auto p = std::get_if<std::shared_ptr<const FKData>>(&v_);
    return p ? p->get() : nullptr;
}
std::optional<FKDate> FKValue::asDate() const {
    if (auto p = std::get_if<FKDate>(&v_)) return *p;
    return std::nullopt;
}
std::optional<FKUUID> FKValue::asUUID() const {
    if (auto p = std::get_if<FKUUID>(&v_)) return *p;
    return std::nullopt;
}
const FKArray* FKValue::asArray() const {
    auto p = std::get_if<std::shared_ptr<const FKArray>>(&v_);
    return p ? p->get() : nullptr;
}
const FKDictionary* FKValue::asDictionary() const {
    auto p = std::get_if<std::shared_ptr<const FKDictionary>>(&v_);
    return p ? p->get() : nullptr;
}
FKObjectPtr FKValue::asObject() const {
    auto p = std::get_if<FKObjectPtr>(&v_);
    return p ? *p : nullptr;
}

namespace {
// Parses a string the way the platform's number conversions do.
bool parseNumber(const std::string& s, double* d, int64_t* i, bool* isInt) {
    // The outputs are written only on success. Callers pass uninitialised variables, so they must
    // test the result before using them.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    std::string t = s.substr(b, e - b);
    if (t.empty()) return false;
    // Only these exact spellings match: "Yes" is in neither list, fails both numeric parses and
    // gives false.
    if (t == "YES" || t == "yes" || t == "true" || t == "TRUE" || t == "Y" || t == "y") {
        *i = 1, *d = 1, *isInt = true;
        return true;
    }
    if (t == "NO" || t == "no" || t == "false" || t == "FALSE" || t == "N" || t == "n") {
        *i = 0, *d = 0, *isInt = true;
        return true;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it. The integer parse goes first to keep
    // large values exact, since 9007199254740993 would be rounded as a double; "12.5" and
    // out-of-range integers move on to strtod.
    errno = 0;
    long long ll = std::strtoll(t.c_str(), &end, 10);
    if (end && *end == '\0' && errno == 0) {
        *i = ll, *d = static_cast<double>(ll), *isInt = true;
        return true;
    }
    // Range errors are not checked here, so "1e999" is accepted as infinity, which clampToInt64
    // turns into the maximum.
    double dd = std::strtod(t.c_str(), &end);
    if (end && *end == '\0') {
        *d = dd, *isInt = false;
        return true;
    }
    return false;
}

int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    // As a double this literal rounds to 2^63, the first value that does not fit. With >= the cast
    // below stays in range; converting an out-of-range double is undefined.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}
}  // namespace

int64_t FKValue::integerValue() const {
    switch (kind()) {
        case FKValueKind::Boolean:
            return *asBool() ? 1 : 0;
        case FKValueKind::Integer:
            return *asInt64();
        case FKValueKind::UnsignedInteger:
            // Values above the int64 range wrap, while doubles clamp: 2^64 - 1 comes out as -1.
            return static_cast<int64_t>(*asUInt64());
        case FKValueKind::Double:
            return clampToInt64(*asDouble());
        case FKValueKind::String: {
            double d;
            int64_t i;
            bool isInt;
            if (!parseNumber(*asString(), &d, &i, &isInt)) return 0;
            return isInt ? i : clampToInt64(d);
        }
        default:
            return 0;
    }
}

uint64_t FKValue::unsignedIntegerValue() const {
    if (auto u = asUInt64()) return *u;
    if (auto d = asDouble()) {
        if (std::isnan(*d) || *d <= 0) return 0;
        // The literal rounds to 2^64 here, so the test catches the first double that does not fit.
        if (*d >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(*d);
    }
    // Negative integers wrap, so -1 becomes 2^64 - 1, whereas a negative double gave 0 above.
    // Strings take this path too and are held to the int64 range: "18446744073709551615" gives
    // 9223372036854775807.
    return static_cast<uint64_t>(integerValue());
}

double FKValue::doubleValue() const {
    switch (kind()) {
        case FKValueKind::Boolean:
            return *asBool() ? 1.0 : 0.0;
        case FKValueKind::Integer:
            return static_cast<double>(*asInt64());
        case FKValueKind::UnsignedInteger:
            return static_cast<double>(*asUInt64());
        case FKValueKind::Double:
            return *asDouble();
        case FKValueKind::String: {
            double d;
            int64_t i;
            bool isInt;
            return parseNumber(*asString(), &d, &i, &isInt) ? d : 0.0;
        }
        default:
            return 0.0;
    }
}

bool FKValue::boolValue() const {
    switch (kind()) {
        // Fractions need their own test: 0.5 would truncate to 0 in integerValue and read as
        // false. Strings are compared as doubles for the same reason, so "0.5" is true.
        case FKValueKind::Double:
            return *asDouble() != 0.0;
        case FKValueKind::String:
            return doubleValue() != 0.0;
        default:
            return integerValue() != 0;
    }
}

// A wrong kind or missing key gives an empty value, as a bad index does in objectAtIndex, so
// lookups can be chained without checks in between.
FKValue FKValue::objectForKey(std::string_view key) const {
    auto d = asDictionary();
    if (!d) return {};
    auto it = d->find(key);
    return it == d->end() ? FKValue() : it->second;
}

FKValue FKValue::objectAtIndex(size_t index) const {
    auto a = asArray();
    if (!a || index >= a->size()) return {};
    return (*a)[index];
}

size_t FKValue::count() const {
    if (auto a = asArray()) return a->size();
    if (auto d = asDictionary()) return d->size();
    if (auto d = asData()) return d->size();
    // Strings are counted in bytes, so a two-byte UTF-8 character adds 2.
    if (auto s = asString()) return s->size();
    return 0;
}

// A single empty, null or object value at any depth disqualifies the whole tree, while an empty
// container qualifies.
bool FKValue::isPropertyList() const {
    switch (kind()) {
        case FKValueKind::None:
        case FKValueKind::Null:
        case FKValueKind::Object:
            return false;
        case FKValueKind::Array:
            for (const auto& e : *asArray())
                if (!e.isPropertyList()) return false;
            return true;
        case FKValueKind::Dictionary:
            for (const auto& [k, e] : *asDictionary())
                if (!e.isPropertyList()) return false;
            return true;
        default:
            return true;
    }
}

namespace {
// An empty string is quoted so that it remains visible in the output. Bytes from 0x80 up count as
// plain, which leaves UTF-8 letters unquoted, while a space forces quotes.
std::string quoted(const std::string& s) {
    bool plain = !s.empty();
    for (char c : s) {
        // isalnum is undefined for negative values, which a plain char may hold.
        unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '.' || c == '-' || c == '/' || c == ':' ||
              u >= 0x80))
            plain = false;
    }
    if (plain) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Appends to one shared buffer while recursing. indent is the depth of the value itself: children
// get one more level, and the closing bracket returns to pad. top is true for the outermost value
// only, so the string a b prints bare alone but as "a b" inside an array.
void describe(const FKValue& v, std::string& out, int indent, bool top) {
    std::string pad(static_cast<size_t>(indent) * 4, ' ');
    char buf[64];
    switch (v.kind()) {
        case FKValueKind::None:
            out += "(null)";
            break;
        case FKValueKind::Null:
            out += "<null>";
            break;
        case FKValueKind::Boolean:
            out += *v.asBool() ? "1" : "0";
            break;
        case FKValueKind::Integer:
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*v.asInt64()));
            out += buf;
            break;
        case FKValueKind::UnsignedInteger:
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(*v.asUInt64()));
            out += buf;
            break;
        case FKValueKind::Double:
            // Seventeen significant digits are enough to read the same double back, at the price
            // of longer text: 0.1 prints as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", *v.asDouble());
            out += buf;
            break;
        case FKValueKind::String:
            out += top ? *v.asString() : quoted(*v.asString());
            break;
        case FKValueKind::Data: {
            static const char hex[] = "0123456789abcdef";
            out += "{length = " + std::to_string(v.asData()->size()) + ", bytes = 0x";
            size_t n = 0;
            for (uint8_t b : *v.asData()) {
                // Shows at most 32 bytes; a 33rd one is replaced by dots, and the length printed
                // before still gives the full size.
                if (n++ == 32) {
                    out += "...";
                    break;
                }
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            out += "}";
            break;
        }
        case FKValueKind::Date:
            out += v.asDate()->description();
            break;
        case FKValueKind::UUID:
            out += v.asUUID()->UUIDString();
            break;
        case FKValueKind::Array: {
            out += "(\n";
            const auto& a = *v.asArray();
            for (size_t i = 0; i < a.size(); ++i) {
                out += pad + "    ";
                describe(a[i], out, indent + 1, false);
                out += i + 1 < a.size() ? ",\n" : "\n";
            }
            out += pad + ")";
            break;
        }
        case FKValueKind::Dictionary: {
            out += "{\n";
            for (const auto& [k, e] : *v.asDictionary()) {
                out += pad + "    " + quoted(k) + " = ";
                describe(e, out, indent + 1, false);
                out += ";\n";
            }
            out += pad + "}";
            break;
        }
        case FKValueKind::Object:
            out += v.asObject()->description();
            break;
    }
}
}  // namespace

std::string FKValue::description() const {
    std::string out;
    describe(*this, out, 0, true);
    return out;
}

bool operator==(const FKValue& a, const FKValue& b) {
    // Kinds must match before the dereferences below, and numbers are not converted: integer 1
    // differs from double 1.0.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        // The variant's own comparison would compare shared pointers by address, making two
        // separately built but equal arrays differ, so the pointed-to contents are compared
        // instead.
        case FKValueKind::Data:
            return *a.asData() == *b.asData();
        case FKValueKind::Array:
            return *a.asArray() == *b.asArray();
        case FKValueKind::Dictionary:
            return *a.asDictionary() == *b.asDictionary();
        case FKValueKind::Object:
            return a.asObject()->isEqual(*b.asObject());
        default:
            return a.v_ == b.v_;
    }
}
