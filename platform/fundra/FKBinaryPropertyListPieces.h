// Pieces of the binary property-list form, for a writer that keeps the members of a large
// dictionary already encoded and, on each rewrite, encodes only the member that changed.
//
// FKBinaryPropertyListAppendHeader, then one value, where a dictionary of n members is
// FKBinaryPropertyListAppendDictionaryStart(n) followed by n members in the dictionary's key order
// (each FKBinaryPropertyListAppendKey, then its value: FKBinaryPropertyListAppendValue or a
// dictionary made of pieces again), gives exactly the bytes that
// FKPropertyListSerialization::dataWithPropertyList writes in the binary form for that value.
#pragma once

#include <cstddef>
#include <string_view>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

void FKBinaryPropertyListAppendHeader(FKData& out);
void FKBinaryPropertyListAppendDictionaryStart(size_t count, FKData& out);
// False, with FKPropertyListWriteInvalidError and out unchanged, when the key is not valid UTF-8.
bool FKBinaryPropertyListAppendKey(std::string_view key, FKData& out, FKErrorPtr* error = nullptr);
// False, with FKPropertyListWriteInvalidError and out unchanged, when the value (or something
// inside it) is not a property-list value.
bool FKBinaryPropertyListAppendValue(const FKValue& value, FKData& out,
                                     FKErrorPtr* error = nullptr);
