/*
 * Maps numeric property types to values and archives the map as two parallel arrays, where index i
 * of one belongs to index i of the other. The reader checks the shape of both arrays before
 * rebuilding the map, and one bad entry rejects the whole archive.
 */
#include "provisa/PVServiceUpdateOptions.h"

namespace {
const char* const kTypesKey = "propertyTypes";
const char* const kValuesKey = "propertyValues";
}  // namespace

std::string PVServiceUpdateOptions::description() const {
    std::string d = "<PVServiceUpdateOptions:";
    for (const auto& [type, value] : properties_)
        d += " " + std::to_string(type) + ": " + value.description();
    return d + ">";
}

bool PVServiceUpdateOptions::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PVServiceUpdateOptions*>(&other);
    return o && o->properties_ == properties_;
}

void PVServiceUpdateOptions::encodeWithCoder(FKCoder& coder) const {
    FKArray types, values;
    for (const auto& [type, value] : properties_) {
        // The cast fixes one integer type, since uint64_t is a different built-in type on
        // different platforms.
        types.push_back(FKValue(static_cast<unsigned long long>(type)));
        values.push_back(value);
    }
    coder.encodeObject(FKValue(std::move(types)), kTypesKey);
    coder.encodeObject(FKValue(std::move(values)), kValuesKey);
}

std::shared_ptr<PVServiceUpdateOptions> PVServiceUpdateOptions::initWithCoder(FKDecoder& decoder) {
    FKValue types = decoder.decodeObjectOfClasses({FKArrayClassName, FKNumberClassName}, kTypesKey);
    FKValue values = decoder.decodeObjectOfClasses(
        {FKArrayClassName, FKNumberClassName, FKStringClassName}, kValuesKey);
    if (!types.asArray() || !values.asArray()) return nullptr;
    const FKArray& t = *types.asArray();
    const FKArray& v = *values.asArray();
    // Equal lengths must be settled first, because the loop indexes both arrays by the size of t.
    if (t.size() != v.size() || t.size() > kMaxProperties) return nullptr;
    auto options = std::make_shared<PVServiceUpdateOptions>();
    for (size_t i = 0; i < t.size(); ++i) {
        std::optional<uint64_t> type = t[i].asUInt64();
        // Accepts a number held as signed if it is not negative: 7 becomes 7, while -1 leaves type
        // empty and fails the next check.
        if (!type && t[i].asInt64() && *t[i].asInt64() >= 0) type = uint64_t(*t[i].asInt64());
        // Arrays are allowed above for the outer container, so a nested one has to be refused
        // here.
        if (!type || v[i].isArray()) return nullptr;
        // A repeated type keeps its last value: types [3, 3] with values [a, b] give {3: b}.
        options->properties_[*type] = v[i];
    }
    return options;
}
