/*
 * Implements a tagged value: a type plus a variant that holds the matching data, built by the make
 * functions and read through typed accessors. Accessors never convert or throw; asking for the
 * wrong kind yields a neutral default or a null pointer. Containers hold shared pointers to
 * further values, so copying, comparing and printing all recurse, and each of them accepts null
 * children. Descriptors are shared through a reference-counted owner instead of being duplicated.
 */
#include "relm/Object.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace relm {

namespace {
// The concrete class behind the make functions and copy(); it adds no state to Object.
class Value final : public Object {
  public:
    Value(Type t, Storage s) : Object(t, std::move(s)) {}
};

// Null when the variant currently holds another alternative. The accessors build their defaults on
// this, without looking at type_.
template <class T>
const T* as(const Object::Storage& s) {
    return std::get_if<T>(&s);
}
}  // namespace

// Runs when the last shared owner goes away; a negative value means there is nothing to close.
OwnedFd::~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaving out a default label lets compilers warn when a new enumerator has no case. The final
// return covers values outside the enumeration.
const char* typeName(Type type) {
    switch (type) {
        case Type::Null:
            return "null";
        case Type::Bool:
            return "bool";
        case Type::Int64:
            return "int64";
        case Type::UInt64:
            return "uint64";
        case Type::Double:
            return "double";
        case Type::String:
            return "string";
        case Type::Data:
            return "data";
        case Type::UUID:
            return "uuid";
        case Type::Array:
            return "array";
        case Type::Dictionary:
            return "dictionary";
        case Type::FileDescriptor:
            return "fd";
        case Type::Endpoint:
            return "endpoint";
        case Type::Connection:
            return "connection";
        case Type::Error:
            return "error";
    }
    return "unknown";
}

ObjectPtr Object::makeNull() {
    return std::make_shared<Value>(Type::Null, std::monostate{});
}
ObjectPtr Object::makeBool(bool v) {
    return std::make_shared<Value>(Type::Bool, v);
}
ObjectPtr Object::makeInt64(int64_t v) {
    return std::make_shared<Value>(Type::Int64, v);
}
ObjectPtr Object::makeUInt64(uint64_t v) {
    return std::make_shared<Value>(Type::UInt64, v);
}
ObjectPtr Object::makeDouble(double v) {
    return std::make_shared<Value>(Type::Double, v);
}
ObjectPtr Object::makeString(std::string v) {
    return std::make_shared<Value>(Type::String, std::move(v));
}
ObjectPtr Object::makeData(std::vector<uint8_t> v) {
    return std::make_shared<Value>(Type::Data, std::move(v));
}
ObjectPtr Object::makeUuid(const Uuid& v) {
    return std::make_shared<Value>(Type::UUID, v);
}
ObjectPtr Object::makeArray(Array v) {
    return std::make_shared<Value>(Type::Array, std::move(v));
}
ObjectPtr Object::makeDictionary(Dictionary v) {
    return std::make_shared<Value>(Type::Dictionary, std::move(v));
}
// The descriptor is wrapped in an OwnedFd, whose destructor closes it, so the caller should not
// close it as well. The overload below shares an existing owner instead.
ObjectPtr Object::makeFd(int fd) {
    return std::make_shared<Value>(Type::FileDescriptor, std::make_shared<OwnedFd>(fd));
}
ObjectPtr Object::makeFd(std::shared_ptr<OwnedFd> fd) {
    return std::make_shared<Value>(Type::FileDescriptor, std::move(fd));
}
ObjectPtr Object::makeEndpoint(EndpointRef ref) {
    return std::make_shared<Value>(Type::Endpoint, std::move(ref));
}
// An error is stored as a dictionary with one entry, so dictionary() works on it too and only the
// type tells the two apart.
ObjectPtr Object::makeError(const std::string& description) {
    Dictionary d;
    d["RelmErrorDescription"] = makeString(description);
    return std::make_shared<Value>(Type::Error, std::move(d));
}

bool Object::boolValue() const {
    auto p = as<bool>(storage_);
    return p ? *p : false;
}
// Signedness counts: a value made with makeUInt64(5) gives 0 here, not 5.
int64_t Object::int64Value() const {
    auto p = as<int64_t>(storage_);
    return p ? *p : 0;
}
uint64_t Object::uint64Value() const {
    auto p = as<uint64_t>(storage_);
    return p ? *p : 0;
}
double Object::doubleValue() const {
    auto p = as<double>(storage_);
    return p ? *p : 0.0;
}
const std::string& Object::stringValue() const {
    // The fallback is static because the function returns a reference, which has to outlive the
    // call.
    static const std::string empty;
    auto p = as<std::string>(storage_);
    return p ? *p : empty;
}
const std::vector<uint8_t>& Object::dataValue() const {
    static const std::vector<uint8_t> empty;
    auto p = as<std::vector<uint8_t>>(storage_);
    return p ? *p : empty;
}
const Uuid& Object::uuidValue() const {
    static const Uuid zero{};
    auto p = as<Uuid>(storage_);
    return p ? *p : zero;
}
int Object::fdValue() const {
    auto p = as<std::shared_ptr<OwnedFd>>(storage_);
    // Yields -1 both for another type and for an empty owner. The object keeps ownership, so the
    // number is valid only while an owner exists.
    return p && *p ? (*p)->get() : -1;
}
const EndpointRef* Object::endpointValue() const {
    return as<EndpointRef>(storage_);
}

Array* Object::array() {
    return std::get_if<Array>(&storage_);
}
const Array* Object::array() const {
    return std::get_if<Array>(&storage_);
}
Dictionary* Object::dictionary() {
    return std::get_if<Dictionary>(&storage_);
}
const Dictionary* Object::dictionary() const {
    return std::get_if<Dictionary>(&storage_);
}

// Containers are copied in depth, so changing the copy leaves the source alone. A connection
// returns itself, and a copied descriptor value shares the same OwnedFd, so the kernel descriptor
// stays open until the last copy is gone.
ObjectPtr Object::copy() const {
    if (type_ == Type::Connection) return std::const_pointer_cast<Object>(shared_from_this());
    // Copying the variant duplicates only the container and its pointers; the loops below then
    // replace each child with its own copy.
    Storage s = storage_;
    if (auto a = std::get_if<Array>(&s)) {
        for (auto& v : *a)
            if (v) v = v->copy();
    } else if (auto d = std::get_if<Dictionary>(&s)) {
        for (auto& [k, v] : *d)
            if (v) v = v->copy();
    }
    return std::make_shared<Value>(type_, std::move(s));
}

// Types must match first, so a signed 1 and an unsigned 1 differ. Connections compare by identity.
bool Object::equals(const Object& other) const {
    if (type_ != other.type_) return false;
    if (type_ == Type::Connection) return this == &other;
    if (auto a = array()) {
        auto b = other.array();
        if (a->size() != b->size()) return false;
        for (size_t i = 0; i < a->size(); ++i) {
            if (!(*a)[i] || !(*b)[i]) {
                // At least one side is null here, so the pointers are equal only if both are.
                if ((*a)[i] != (*b)[i]) return false;
                continue;
            }
            if (!(*a)[i]->equals(*(*b)[i])) return false;
        }
        return true;
    }
    if (auto a = dictionary()) {
        auto b = other.dictionary();
        if (a->size() != b->size()) return false;
        // Walking in step needs both dictionaries to iterate in the same key order. The equal
        // sizes checked above keep ib in range; {a, b} against {a, c} stops at the second key.
        for (auto ia = a->begin(), ib = b->begin(); ia != a->end(); ++ia, ++ib) {
            if (ia->first != ib->first) return false;
            if (!ia->second || !ib->second) {
                if (ia->second != ib->second) return false;
                continue;
            }
            if (!ia->second->equals(*ib->second)) return false;
        }
        return true;
    }
    // Two endpoints are equal when they refer to the same socket, whatever else the reference
    // holds.
    if (auto e = endpointValue()) return e->socket == other.endpointValue()->socket;
    // Descriptors compare by their shared owner here, not by number. A double holding NaN is
    // unequal even to itself.
    return storage_ == other.storage_;
}

namespace {
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: as a signed char, a UTF-8 byte would be negative and fall into
    // the control character branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            // The escape takes six characters and a terminator, so eight bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}
}  // namespace

// Produces text for people to read, not a format to parse back: data shows only its size, and
// endpoints and connections show no details.
std::string Object::description() const {
    char buf[64];
    switch (type_) {
        case Type::Null:
            return "null";
        case Type::Bool:
            return boolValue() ? "true" : "false";
        case Type::Int64:
            return std::to_string(int64Value());
        case Type::UInt64:
            return std::to_string(uint64Value()) + "u";
        case Type::Double:
            // Seventeen significant digits identify a double exactly, at the cost of longer
            // output: 0.1 prints as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", doubleValue());
            return buf;
        case Type::String:
            return quoted(stringValue());
        case Type::Data:
            return "<data " + std::to_string(dataValue().size()) + " bytes>";
        case Type::UUID: {
            const auto& u = uuidValue();
            std::snprintf(buf, sizeof buf,
                          "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                          u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11],
                          u[12], u[13], u[14], u[15]);
            return buf;
        }
        case Type::Array: {
            std::string out = "[";
            for (size_t i = 0; i < array()->size(); ++i) {
                if (i) out += ", ";
                const auto& v = (*array())[i];
                out += v ? v->description() : "null";
            }
            return out + "]";
        }
        case Type::Dictionary:
        // Both types store a Dictionary, so the pointer dereferenced in the loop is not null.
        case Type::Error: {
            std::string out = type_ == Type::Error ? "<error {" : "{";
            bool first = true;
            for (const auto& [k, v] : *dictionary()) {
                if (!first) out += ", ";
                first = false;
                out += quoted(k) + ": " + (v ? v->description() : "null");
            }
            return out + (type_ == Type::Error ? "}>" : "}");
        }
        case Type::FileDescriptor:
            return "<fd " + std::to_string(fdValue()) + ">";
        case Type::Endpoint:
            return "<endpoint>";
        case Type::Connection:
            return "<connection>";
    }
    return "<unknown>";
}

}  // namespace relm
