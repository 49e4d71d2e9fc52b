// The binary and XML property-list codecs, shared by property-list serialisation, preference
// suites and keyed archives.
#pragma once

#include <string>

#include "fundra/FKError.h"
#include "fundra/FKObject.h"
#include "fundra/FKPropertyListSerialization.h"
#include "fundra/FKValue.h"

namespace fundra_internal {

// An object inside a keyed archive as stored: its class name and its encoded fields.
class ArchivedNode final : public FKObject {
  public:
    ArchivedNode(std::string cls, FKDictionary f)
        : archivedClass(std::move(cls)), fields(std::move(f)) {}
    std::string className() const override { return "FKArchivedNode"; }
    bool isEqual(const FKObject& other) const override {
        auto o = dynamic_cast<const ArchivedNode*>(&other);
        return o && o->archivedClass == archivedClass && o->fields == fields;
    }
    std::string archivedClass;
    FKDictionary fields;
};

// Rebuilds arrays and dictionaries element by element; every other value goes to `leaf(value,
// depth)`, which answers its archived form or nothing with *error set. Nothing, with *error set,
// for nesting deeper than maxDepth.
template <class Leaf>
FKValue mapContainers(const FKValue& v, int depth, int maxDepth, FKErrorPtr* error,
                      const Leaf& leaf) {
    if (depth > maxDepth) {
        *error = FKError::make(FKMorvoErrorDomain, FKCoderInvalidValueError,
                               "nesting too deep to archive");
        return {};
    }
    if (const FKArray* a = v.asArray()) {
        FKArray out;
        out.reserve(a->size());
        for (const auto& e : *a) {
            FKValue m = mapContainers(e, depth + 1, maxDepth, error, leaf);
            if (!m) return {};
            out.push_back(std::move(m));
        }
        return FKValue(std::move(out));
    }
    if (const FKDictionary* d = v.asDictionary()) {
        FKDictionary out;
        for (const auto& [k, e] : *d) {
            FKValue m = mapContainers(e, depth + 1, maxDepth, error, leaf);
            if (!m) return {};
            out.emplace(k, std::move(m));
        }
        return FKValue(std::move(out));
    }
    return leaf(v, depth);
}

// Magic of the binary form, and of keyed archives.
inline constexpr char kBinaryMagic[] = "FKPL1";
inline constexpr char kArchiveMagic[] = "FKKA1";
inline constexpr size_t kMagicLength = 5;

// Binary form. With archive set, null values and ArchivedNode objects are allowed and the
// archive magic is used.
bool encodeBinary(const FKValue& value, bool archive, FKData* out, FKErrorPtr* error);
FKValue decodeBinary(const uint8_t* bytes, size_t length, bool archive,
                     const FKPropertyListLimits& limits, FKErrorPtr* error);

// Pieces of a keyed archive whose root object is an array, for a coder that keeps the elements
// encoded one by one. The head (magic, the top node with its one "root" field, the array's tag
// and count) followed by each element's bytes is exactly what encodeBinary writes for it.
void appendArchivedArrayHead(uint64_t count, FKData* out);
// Reads that head: the element count and where the first element begins. False when the data
// does not begin so (it may still be another well-formed archive).
bool readArchivedArrayHead(const uint8_t* bytes, size_t length, uint64_t* count, size_t* offset);
// One element of that array (an archived value), as encodeBinary writes it there.
bool appendArchivedArrayElement(const FKValue& archived, FKData* out, FKErrorPtr* error);
// Reads the element beginning at *offset as decodeBinary reads it there (limits.maxElements
// bounds this element alone); *offset moves past it and *values is how many values it holds.
FKValue readArchivedArrayElement(const uint8_t* bytes, size_t length, size_t* offset,
                                 const FKPropertyListLimits& limits, size_t* values,
                                 FKErrorPtr* error);

bool encodeXML(const FKValue& value, FKData* out, FKErrorPtr* error);
FKValue decodeXML(const uint8_t* bytes, size_t length, const FKPropertyListLimits& limits,
                  FKErrorPtr* error);

FKErrorPtr readCorrupt(const std::string& what);
FKErrorPtr writeInvalid(const std::string& what);

// Dates that both forms carry: finite and within about 19,000 years of the reference date.
inline bool isStorableDate(double t) {
    return t >= -6e11 && t <= 6e11;
}

// Valid UTF-8 (no overlong forms, no surrogates).
bool isValidUTF8(const char* s, size_t n);

}  // namespace fundra_internal
