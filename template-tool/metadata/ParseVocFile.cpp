#include "metadata/ParseVocFile.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "phrasio/Log.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"

using namespace vesk::phrasio;

namespace {

constexpr const char* kTrimCharacters = " \t\n\r";

// The text before the first occurrence of `separator`, or all of it.
std::string CutBefore(const std::string& text, const char* separator) {
    std::vector<std::string> pieces = StringSplit(text, separator);
    return pieces.empty() ? std::string() : pieces.front();
}

std::string CanonicalVocPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error) return ExpandPath(path);
    return canonical.string();
}

// Reads one line (without its newline) of at most `limit` bytes. A longer line is read to its
// end and dropped; `tooLong` tells. False at the end of the input.
bool ReadBoundedLine(std::istream& input, std::string& line, size_t limit, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* buffer = input.rdbuf();
    bool any = false;
    while (true) {
        int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) return any;
        any = true;
        if (c == '\n') return true;
        if (line.size() < limit) {
            line.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
}

std::string ValueFromLine(const std::string& trimmed) {
    std::string value = StringTrim(CutBefore(CutBefore(trimmed, ";"), "["), kTrimCharacters);
    if (StringStartsWith(value, "#")) value.clear();
    return value;
}

std::map<std::string, std::string> FeaturesFromGroup(const std::string& inner) {
    std::map<std::string, std::string> features;
    if (inner.size() <= 2) return features;
    for (const std::string& piece : StringSplit(inner.substr(2), ";")) {
        for (const std::string& item : StringSplit(piece, ",")) {
            std::vector<std::string> parts = StringSplit(item, "=");
            if (parts.size() != 2) continue;
            features[StringTrim(parts[0], kTrimCharacters)] =
                StringTrim(StringTrim(parts[1], kTrimCharacters), "\"");
        }
    }
    return features;
}

DialogMetadataSemanticValue SemanticValueFromLine(const std::string& trimmed,
                                                  const std::string& semanticConcept,
                                                  const std::string& value) {
    DialogMetadataSemanticValue result;
    result.semanticConcept = semanticConcept;
    result.value = value;
    std::string text =
        CutBefore(CutBefore(StringTrim(CutBefore(trimmed, "["), kTrimCharacters), ";"), "{");
    text = StringReplace(text, "\\", "");

    size_t open = trimmed.find('[');
    while (open != std::string::npos) {
        size_t close = trimmed.find(']', open + 1);
        if (close == std::string::npos) break;
        std::string inner = trimmed.substr(open + 1, close - open - 1);
        if (StringStartsWith(inner, "d")) {
            result.phrases.push_back(DialogMetadataPhrase{text, FeaturesFromGroup(inner)});
        }
        open = trimmed.find('[', close + 1);
    }
    return result;
}

void ParseVocFileAtDepth(const std::string& path, DialogMetadataWriter& writer,
                         ParsedVocPaths& parsedPaths, const std::string& locale,
                         const MetadataOptions& options, int depth);

void ParseVocLines(std::istream& input, const std::string& path, DialogMetadataWriter& writer,
                   ParsedVocPaths& parsedPaths, const std::string& locale,
                   const MetadataOptions& options, int depth) {
    const std::string semanticConcept = RemoveExtension(BaseName(path));
    std::string currentValue;
    std::string line;
    bool tooLong = false;
    unsigned long lineNumber = 0;
    while (ReadBoundedLine(input, line, kMaxVocLineLength, tooLong)) {
        ++lineNumber;
        if (tooLong) {
            Log::Error("VOC line too long, skipped: " + path + ":" + std::to_string(lineNumber));
            continue;
        }
        std::string trimmed = StringTrim(line, kTrimCharacters);
        if (trimmed.empty() || StringStartsWith(trimmed, ";")) continue;

        if (StringStartsWith(trimmed, "#INCLUDE") && !options.mIgnoreIncludes) {
            std::string name = StringTrim(
                CutBefore(StringTrim(StringReplace(trimmed, "#INCLUDE", ""), kTrimCharacters), "["),
                kTrimCharacters);
            std::string includePath = JoinPath(DirName(path), name);
            if (FileExists(includePath)) {
                ParseVocFileAtDepth(includePath, writer, parsedPaths, locale, options, depth + 1);
            } else {
                Log::Error("Cannot find Voc include: " + includePath);
            }
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(line.front()))) {
            currentValue = ValueFromLine(trimmed);
            continue;
        }
        if (!StringContains(trimmed, "[d")) continue;
        DialogMetadataSemanticValue value =
            SemanticValueFromLine(trimmed, semanticConcept, currentValue);
        if (options.mVerbose) {
            std::printf("%s\n", value.ToString().c_str());
            std::fflush(stdout);
        }
        writer.AddSemanticValue(value);
    }
}

void ParseVocFileAtDepth(const std::string& path, DialogMetadataWriter& writer,
                         ParsedVocPaths& parsedPaths, const std::string& locale,
                         const MetadataOptions& options, int depth) {
    if (depth > kMaxVocIncludeDepth) {
        Log::Error("Voc includes nested too deeply, skipped: " + path);
        return;
    }
    if (!parsedPaths.insert(CanonicalVocPath(path)).second) return;
    const std::string name = RemoveExtension(BaseName(path));
    Log::Info("Parsing Voc file: " + name);
    std::ifstream input;
    if (FileExists(path)) input.open(path, std::ios::binary);
    if (!input.is_open()) {
        Log::Error("No VOC data found for '" + name + "' in locale '" + locale + "'");
        return;
    }
    ParseVocLines(input, path, writer, parsedPaths, locale, options, depth);
}

}  // namespace

void ParseVocFile(const std::string& path, DialogMetadataWriter& writer,
                  ParsedVocPaths& parsedPaths, const std::string& locale,
                  const MetadataOptions& options) {
    ParseVocFileAtDepth(path, writer, parsedPaths, locale, options, 0);
}

void ParseVocStream(std::istream& input, const std::string& path, DialogMetadataWriter& writer,
                    ParsedVocPaths& parsedPaths, const std::string& locale,
                    const MetadataOptions& options) {
    ParseVocLines(input, path, writer, parsedPaths, locale, options, 0);
}
