#pragma once

#include <string>
#include <string_view>

#include "phrasio/File.h"

namespace vesk::phrasio {

// The binary forms of CAT files: "_params.cat.bin" (parameters and metadata),
// "<locale>.cat.bin" (the locale content) and "<id>.vcatbin" (a visual CAT). They hold the same
// model as the XML forms (line numbers aside), so XML read, written as binary and read back
// gives an equal File. The container is the one of BinaryStream.h.

std::string WriteCatParamsBinary(const File& file);
std::string WriteCatLocaleBinary(const File& file);
std::string WriteVisualCatBinary(const File& file);

// Each fills `file` from the bytes and returns false with the reason in `error`
// ("<path>: <message>") when they are not a valid file of that kind; `file` is then not to be
// used.
bool ReadCatParamsBinary(std::string_view data, const std::string& path, File& file,
                         std::string* error);
bool ReadCatLocaleBinary(std::string_view data, const std::string& path, File& file,
                         std::string* error);
bool ReadVisualCatBinary(std::string_view data, const std::string& path, File& file,
                         std::string* error);

// Reads the file at `path` with the reader of its kind (told by its name); false with the reason
// in `error` when it cannot be read.
bool LoadCatParamsBinaryFile(const std::string& path, File& file, std::string* error);
bool LoadCatLocaleBinaryFile(const std::string& path, File& file, std::string* error);
bool LoadVisualCatBinaryFile(const std::string& path, File& file, std::string* error);

}  // namespace vesk::phrasio
