// The one dynamic value type of the framework: property-list values, preference values,
// keyed-archive contents and error user-info. Kinds stay distinct: signed and unsigned 64-bit
// integers, booleans and doubles are different kinds, and so are strings, data, dates and UUIDs.
//
// A default-constructed value is "nothing" (absent); FKValue::null() is the explicit null object.
// Arrays, dictionaries and data are immutable once inside a value and shared between copies, so
// copying a value is cheap.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "fundra/FKDate.h"
#include "fundra/FKObject.h"
#include "fundra/FKUUID.h"

class FKValue;
using FKData = std::vector<uint8_t>;
using FKArray = std::vector<FKValue>;
using FKDictionary = std::map<std::string, FKValue, std::less<>>;

enum class FKValueKind {
    None,  // nothing
    Null,  // the null object
    Boolean,
    Integer,          // signed 64-bit
    UnsignedInteger,  // unsigned 64-bit
    Double,
    String,  // UTF-8 text
    Data,
    Date,
    UUID,
    Array,
    Dictionary,
    Object,  // an FKObject (keyed archives, errors); never in a property list
};

const char* FKValueKindName(FKValueKind kind);

class FKValue {
  public:
    FKValue() = default;
    FKValue(std::nullptr_t) = delete;  // say FKValue() for nothing, FKValue::null() for null
    FKValue(bool b) : v_(b) {}
    FKValue(int i) : v_(int64_t{i}) {}
    FKValue(long i) : v_(int64_t{i}) {}
    FKValue(long long i) : v_(int64_t{i}) {}
    FKValue(unsigned int u) : v_(uint64_t{u}) {}
    FKValue(unsigned long u) : v_(uint64_t{u}) {}
    FKValue(unsigned long long u) : v_(uint64_t{u}) {}
    FKValue(double d) : v_(d) {}
    FKValue(const char* s) : v_(std::string(s ? s : "")) {}
    FKValue(std::string s) : v_(std::move(s)) {}
    FKValue(std::string_view s) : v_(std::string(s)) {}
    FKValue(FKData d) : v_(std::make_shared<const FKData>(std::move(d))) {}
    FKValue(FKDate d) : v_(d) {}
    FKValue(FKUUID u) : v_(u) {}
    FKValue(FKArray a) : v_(std::make_shared<const FKArray>(std::move(a))) {}
    FKValue(FKDictionary d) : v_(std::make_shared<const FKDictionary>(std::move(d))) {}
    FKValue(FKObjectPtr o);
    template <class T, class = std::enable_if_t<std::is_base_of_v<FKObject, T>>>
    FKValue(std::shared_ptr<T> o) : FKValue(FKObjectPtr(std::move(o))) {}

    static FKValue null();

    FKValueKind kind() const;
    bool isNone() const { return kind() == FKValueKind::None; }
    explicit operator bool() const { return !isNone(); }
    bool isNull() const { return kind() == FKValueKind::Null; }
    // Boolean, Integer, UnsignedInteger or Double: what the platform calls a number.
    bool isNumber() const;
    bool isString() const { return kind() == FKValueKind::String; }
    bool isData() const { return kind() == FKValueKind::Data; }
    bool isDate() const { return kind() == FKValueKind::Date; }
    bool isUUID() const { return kind() == FKValueKind::UUID; }
    bool isArray() const { return kind() == FKValueKind::Array; }
    bool isDictionary() const { return kind() == FKValueKind::Dictionary; }
    bool isObject() const { return kind() == FKValueKind::Object; }

    // Exact accessors: the content when the value is of that kind, else nothing / nullptr.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInt64() const;
    std::optional<uint64_t> asUInt64() const;
    std::optional<double> asDouble() const;
    const std::string* asString() const;
    const FKData* asData() const;
    std::optional<FKDate> asDate() const;
    std::optional<FKUUID> asUUID() const;
    const FKArray* asArray() const;
    const FKDictionary* asDictionary() const;
    FKObjectPtr asObject() const;
    template <class T>
    std::shared_ptr<const T> asObject() const {
        return std::dynamic_pointer_cast<const T>(asObject());
    }

    // Number conversions as the platform's number class does them: any number kind converts
    // (booleans as 0 and 1, doubles truncated and clamped); a string converts when it holds a
    // number ("12", "3.5", "YES", "true"); anything else gives 0 / false.
    int64_t integerValue() const;
    uint64_t unsignedIntegerValue() const;
    double doubleValue() const;
    bool boolValue() const;

    // Dictionary lookup: the value under key, or nothing when absent or not a dictionary.
    FKValue objectForKey(std::string_view key) const;
    // Array element, or nothing when out of range or not an array.
    FKValue objectAtIndex(size_t index) const;
    // Element count of an array, dictionary, data or string; 0 otherwise.
    size_t count() const;

    // Whether the value (recursively) is a property-list value: no nothing, null or objects.
    bool isPropertyList() const;

    // Readable text ("%@"): strings as they are, numbers in decimal, containers in the
    // platform's old-style notation.
    std::string description() const;

    friend bool operator==(const FKValue& a, const FKValue& b);
    friend bool operator!=(const FKValue& a, const FKValue& b) { return !(a == b); }

  private:
    struct NullTag {
        bool operator==(const NullTag&) const { return true; }
    };
    using Storage =
        std::variant<std::monostate, NullTag, bool, int64_t, uint64_t, double, std::string,
                     std::shared_ptr<const FKData>, FKDate, FKUUID, std::shared_ptr<const FKArray>,
                     std::shared_ptr<const FKDictionary>, FKObjectPtr>;
    Storage v_;
};

// Writes the value's description (so test failures print values readably).
inline std::ostream& operator<<(std::ostream& os, const FKValue& v) {
    return os << v.description();
}
