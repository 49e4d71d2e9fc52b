/*
 * Reads and writes property lists as binary or XML, in memory or in files. Leading bytes select
 * the decoder on reading, while the caller chooses the format on writing. The file functions wrap
 * the in-memory ones and add the path to parse errors.
 */
#include "fundra/FKPropertyListSerialization.h"

#include <cstring>

#include "PropertyListCodec.h"
#include "fundra/FKFileManager.h"

namespace fundra_internal {

FKErrorPtr readCorrupt(const std::string& what) {
    return FKError::make(
        FKMorvoErrorDomain, FKPropertyListReadCorruptError,
        "The data couldn't be read because it isn't in the correct format: " + what);
}

FKErrorPtr writeInvalid(const std::string& what) {
    return FKError::make(FKMorvoErrorDomain, FKPropertyListWriteInvalidError,
                         "Property list invalid for format: " + what);
}

// Accepts shortest encodings only, with no surrogates and nothing above 0x10FFFF. Zero bytes count
// as ASCII, and an empty range is valid.
bool isValidUTF8(const char* str, size_t n) {
    const auto* s = reinterpret_cast<const unsigned char*>(str);
    size_t i = 0;
    while (i < n) {
        // Plain ASCII, eight bytes at a time.
        uint64_t word;
        // The mask tests the top bit of all eight bytes at once; if one is set, the code below
        // takes over. Using memcpy avoids an unaligned read.
        while (i + 8 <= n && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080u) == 0))
            i += 8;
        if (i == n) break;
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        // The lead byte gives the length and the first bits of the code point: 0xE2 0x82 0xAC has
        // length 3, starts at 2 and ends as 0x20AC.
        if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        // A sequence cut off by the end is invalid, and the loop below must not read past n.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Each length has a minimum, so 0xC0 0x80, which decodes to 0, fails as an overlong form.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace fundra_internal

using namespace fundra_internal;

std::optional<FKData> FKPropertyListSerialization::dataWithPropertyList(const FKValue& plist,
                                                                        FKPropertyListFormat format,
                                                                        FKErrorPtr* error) {
    FKData out;
    bool ok = format == FKPropertyListFormat::XML ? encodeXML(plist, &out, error)
                                                  : encodeBinary(plist, false, &out, error);
    if (!ok) return std::nullopt;
    return out;
}

FKValue FKPropertyListSerialization::propertyListWithBytes(const void* bytes, size_t length,
                                                           FKPropertyListFormat* format,
                                                           FKErrorPtr* error,
                                                           const FKPropertyListLimits& limits) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    // Testing the length first keeps memcmp within short input. Whatever lacks the binary magic is
    // treated as XML, and format is set even if decoding then fails.
    if (length >= kMagicLength && std::memcmp(b, kBinaryMagic, kMagicLength) == 0) {
        if (format) *format = FKPropertyListFormat::Binary;
        return decodeBinary(b, length, false, limits, error);
    }
    if (format) *format = FKPropertyListFormat::XML;
    return decodeXML(b, length, limits, error);
}

FKValue FKPropertyListSerialization::propertyListWithData(const FKData& data,
                                                          FKPropertyListFormat* format,
                                                          FKErrorPtr* error,
                                                          const FKPropertyListLimits& limits) {
    return propertyListWithBytes(data.data(), data.size(), format, error, limits);
}

bool FKPropertyListSerialization::propertyListIsValidForFormat(const FKValue& plist,
                                                               FKPropertyListFormat) {
    return plist.isPropertyList();
}

FKValue FKPropertyListReadFile(const std::string& path, FKErrorPtr* error,
                               FKPropertyListFormat* format) {
    FKPropertyListLimits limits;
    auto data = FKReadFile(path, limits.maxBytes, error);
    if (!data) return {};
    FKErrorPtr parseError;
    FKValue v =
        FKPropertyListSerialization::propertyListWithData(*data, format, &parseError, limits);
    if (!v) {
        // Rebuilds the error with the path added, keeping domain, code and other details. This
        // relies on the decoders setting an error whenever they return nothing.
        FKDictionary info = parseError->userInfo();
        info[FKFilePathErrorKey] = FKValue(path);
        FKSetError(error, FKError::errorWithDomain(parseError->domain(), parseError->code(), info));
    }
    return v;
}

bool FKPropertyListWriteFile(const std::string& path, const FKValue& plist,
                             FKPropertyListFormat format, FKErrorPtr* error) {
    // Encoding finishes before any writing starts, so a list that cannot be encoded leaves an
    // existing file untouched.
    auto data = FKPropertyListSerialization::dataWithPropertyList(plist, format, error);
    if (!data) return false;
    return FKWriteFileAtomically(path, *data, 0644, error);
}
