/*
 * Tests and rewrites file name endings from one table of text and binary pairs, one pair per kind
 * of file. The public functions only pick the pair; Has and Change do the work, and IsBinaryFormat
 * decides which half of the pair a format means.
 */
#include "phrasio/FileExtensions.h"

#include "phrasio/Strings.h"

namespace vesk::phrasio {

namespace {

struct Endings {
    const char* text;
    const char* binary;
};

constexpr Endings kCat{".cat.xml", ".cat.bin"};
constexpr Endings kVisual{".vcatxml", ".vcatbin"};
constexpr Endings kPattern{".patternxml", ".patternbin"};
constexpr Endings kSchema{".catschema", ".catschema.bin"};
constexpr Endings kPatternSchema{".patternschema", ".patternschema.bin"};

// The ending must follow at least one character of a file name.
bool EndsWithName(const std::string& path, const char* ending) {
    // The size check comes first so that the index below stays inside the path. "dir/a.cat.xml"
    // passes, while "dir/.cat.xml" and ".cat.xml" have no name before the ending and fail.
    std::string_view end(ending);
    if (path.size() <= end.size() || !StringEndsWith(path, end)) return false;
    return path[path.size() - end.size() - 1] != '/';
}

bool Has(const Endings& endings, const std::string& path, FileFormat format) {
    bool text = EndsWithName(path, endings.text);
    bool binary = EndsWithName(path, endings.binary);
    if (format == FileFormat::Either) return text || binary;
    // A format that is neither Either nor binary counts as text.
    return IsBinaryFormat(format) ? binary : text;
}

std::string Change(const Endings& endings, const std::string& path, FileFormat format) {
    // Must come before the last line, where Either would count as text.
    if (format == FileFormat::Either) return path;
    std::string stem = path;
    // Both endings are tried whatever the target, so "a.cat.bin" becomes "a.cat.xml" and a path
    // already in the wanted form comes back unchanged. An ending of another kind stays:
    // "a.vcatxml" changed as a dialog CAT to binary gives "a.vcatxml.cat.bin".
    if (EndsWithName(path, endings.binary)) {
        stem.resize(path.size() - std::string_view(endings.binary).size());
    } else if (EndsWithName(path, endings.text)) {
        stem.resize(path.size() - std::string_view(endings.text).size());
    }
    return stem + (IsBinaryFormat(format) ? endings.binary : endings.text);
}

}  // namespace

bool IsBinaryFormat(FileFormat format) {
    return format == FileFormat::Binary || format == FileFormat::BinarySchema ||
           format == FileFormat::BinaryPatternSchema;
}

bool HasCATExtension(const std::string& path, FileFormat format) {
    return Has(kCat, path, format);
}
bool HasVisualCATExtension(const std::string& path, FileFormat format) {
    return Has(kVisual, path, format);
}
bool HasSchemaExtension(const std::string& path, FileFormat format) {
    return Has(kSchema, path, format);
}
bool HasPatternSchemaExtension(const std::string& path, FileFormat format) {
    return Has(kPatternSchema, path, format);
}

std::string ChangeCATExtension(const std::string& path, FileFormat format) {
    return Change(kCat, path, format);
}
std::string ChangeVisualCATExtension(const std::string& path, FileFormat format) {
    return Change(kVisual, path, format);
}
std::string ChangePatternExtension(const std::string& path, FileFormat format) {
    return Change(kPattern, path, format);
}
std::string ChangeSchemaExtension(const std::string& path, FileFormat format) {
    return Change(kSchema, path, format);
}
std::string ChangePatternSchemaExtension(const std::string& path, FileFormat format) {
    return Change(kPatternSchema, path, format);
}

}  // namespace vesk::phrasio
