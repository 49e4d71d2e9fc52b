#pragma once

namespace vesk::phrasio {

// Storage forms of template files. "Either" is accepted only by extension tests.
enum class FileFormat {
    Xml = 0,
    Binary = 1,
    Either = 2,
    YamlSchema = 3,
    BinarySchema = 4,
    YamlPatternSchema = 5,
    BinaryPatternSchema = 6,
};

}  // namespace vesk::phrasio
