// Property lists in two forms: the platform's XML form and a compact binary form of our own
// ("FKPL" magic). Both are read and written; reading bounds the input size, nesting depth and
// every length and count, and ends in an error of FKMorvoErrorDomain, never in a crash.
//
// Property-list values are booleans, signed and unsigned integers, doubles, strings, data,
// dates, UUIDs, arrays and dictionaries (string keys); nothing, null and objects are refused.
// The binary form keeps every kind. The XML form has one <integer> element: an unsigned value
// reads back as a signed integer when it fits the signed range. XML writes UUIDs as <uuid>.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

enum class FKPropertyListFormat {
    XML = 100,
    Binary = 200,
};

struct FKPropertyListLimits {
    size_t maxBytes = 64u << 20;    // input size
    size_t maxDepth = 128;          // nesting of arrays and dictionaries
    size_t maxElements = 1u << 22;  // values in total
};

class FKPropertyListSerialization {
  public:
    // Serialises a property-list value. Nothing, with the error FKPropertyListWriteInvalidError,
    // when the value (or something inside it) is not a property-list value.
    static std::optional<FKData> dataWithPropertyList(const FKValue& plist,
                                                      FKPropertyListFormat format,
                                                      FKErrorPtr* error = nullptr);
    // Reads either form (told apart by the first bytes). Nothing, with the error
    // FKPropertyListReadCorruptError, when the data is malformed or exceeds the limits.
    static FKValue propertyListWithData(const FKData& data, FKPropertyListFormat* format = nullptr,
                                        FKErrorPtr* error = nullptr,
                                        const FKPropertyListLimits& limits = {});
    static FKValue propertyListWithBytes(const void* bytes, size_t length,
                                         FKPropertyListFormat* format = nullptr,
                                         FKErrorPtr* error = nullptr,
                                         const FKPropertyListLimits& limits = {});
    static bool propertyListIsValidForFormat(const FKValue& plist, FKPropertyListFormat format);
};

// Reads a property-list file (at a real path; map platform paths through FKDevicePath). A
// missing file gives FKFileReadNoSuchFileError, a malformed one FKPropertyListReadCorruptError.
FKValue FKPropertyListReadFile(const std::string& path, FKErrorPtr* error = nullptr,
                               FKPropertyListFormat* format = nullptr);
// Writes a property-list file atomically (temporary file renamed into place), creating missing
// parent directories.
bool FKPropertyListWriteFile(const std::string& path, const FKValue& plist,
                             FKPropertyListFormat format, FKErrorPtr* error = nullptr);
