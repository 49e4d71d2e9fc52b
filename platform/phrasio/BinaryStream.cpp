/*
 * Writes the header and the length-prefixed parts of a binary template, and checks them when
 * reading. Both constructors handle the same seven bytes in the same order: magic, version, kind.
 * The reader keeps its first error, after which its number and text reads return zero or empty, so
 * a caller can read several fields and test Failed() once.
 */
#include "phrasio/BinaryStream.h"

#include <cstring>

#include "phrasio/Utf8.h"

namespace vesk::phrasio {

BinaryWriter::BinaryWriter(BinaryKind kind) {
    data_.append(kBinaryMagic, sizeof kBinaryMagic);
    U8(kBinaryFormatVersion & 0xff);
    U8(kBinaryFormatVersion >> 8);
    U8(static_cast<uint8_t>(kind));
}

void BinaryWriter::U32(uint32_t value) {
    // The value 0x01020304 goes out as the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(value >> (8 * i)));
}

void BinaryWriter::Text(std::string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    data_.append(text.data(), text.size());
}

BinaryReader::BinaryReader(std::string_view data, BinaryKind kind) : data_(data) {
    if (data_.size() < sizeof kBinaryMagic + 3 ||
        std::memcmp(data_.data(), kBinaryMagic, sizeof kBinaryMagic) != 0) {
        Fail("not a binary template file");
        return;
    }
    offset_ = sizeof kBinaryMagic;
    uint16_t version = U8();
    version = static_cast<uint16_t>(version | (U8() << 8));
    if (version < kOldestBinaryFormatVersion || version > kBinaryFormatVersion) {
        Fail("unsupported binary format version " + std::to_string(version));
        return;
    }
    version_ = version;
    if (U8() != static_cast<uint8_t>(kind)) Fail("binary file holds another kind of template");
}

bool BinaryReader::Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
}

bool BinaryReader::NeedFailed(size_t size) {
    if (Failed()) return false;
    // The offset stays within the data, so this subtraction cannot wrap, whereas adding a huge
    // size to the offset could.
    if (size > data_.size() - offset_) return Fail("binary file is truncated or damaged");
    return true;
}

bool BinaryReader::Bool() {
    uint8_t value = U8();
    if (value > 1) Fail("invalid flag in binary file");
    return value == 1;
}

uint32_t BinaryReader::CountFailed() {
    Fail("binary file names more items than it holds");
    return 0;
}

}  // namespace vesk::phrasio
