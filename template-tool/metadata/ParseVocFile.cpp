#include "metadata/ParseVocFile.h"

#include <array>
#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

#include "phrasio/Log.h"
#include "phrasio/Paths.h"
#include "phrasio/Strings.h"
#include "phrasio/metadata/RegularFile.h"

using namespace vesk::phrasio;

namespace {

// The text before the first `separator`, or all of it.
std::string_view CutBefore(std::string_view text, char separator) {
    return text.substr(0, text.find(separator));
}

// A blank as the C library's isspace tells it in the "C" locale.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Which bytes are `Marks`.
template <char... Marks>
inline constexpr std::array<bool, 256> kMarks = [] {
    std::array<bool, 256> table{};
    ((table[static_cast<unsigned char>(Marks)] = true), ...);
    return table;
}();

// The position of the first byte of `text`, from `from` on, that is one of `Marks`, or the size
// of `text` when there is none.
template <char... Marks>
size_t FindMark(std::string_view text, size_t from) {
    const char* data = text.data();
    const size_t size = text.size();
    while (from < size && !kMarks<Marks...>[static_cast<unsigned char>(data[from])]) ++from;
    return from;
}

// A blank, tab, newline or carriage return: trimmed at the ends of texts.
inline bool IsTrimmed(char c) {
    return kMarks<' ', '\t', '\n', '\r'>[static_cast<unsigned char>(c)];
}

// `text` without blanks, tabs, newlines and carriage returns at both ends.
inline std::string_view TrimView(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsTrimmed(text[first])) ++first;
    while (last > first && IsTrimmed(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// `text` without double quotes at both ends.
inline std::string_view TrimQuotes(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && text[first] == '"') ++first;
    while (last > first && text[last - 1] == '"') --last;
    return text.substr(first, last - first);
}

// The value of a value line (`trimmed`, not empty): the text before the first ";" or "[",
// trimmed; empty when that starts with "#".
std::string_view ValueFromLine(std::string_view trimmed) {
    std::string_view value = TrimView(trimmed.substr(0, FindMark<';', '['>(trimmed, 0)));
    if (value.starts_with('#')) return {};
    return value;
}

// The features of a phrase group, appended to `features`: its text from the third character on,
// in items separated by ";" or ","; an item with exactly one "=" is one feature.
void FeaturesFromGroup(std::string_view inner, std::vector<DialogMetadataFeatureView>& features) {
    if (inner.size() <= 2) return;
    const std::string_view rest = inner.substr(2);
    for (size_t itemStart = 0; itemStart <= rest.size();) {
        // The item runs to the next ";" or "," (or the end); the first "=" in it splits it.
        size_t at = itemStart;
        size_t equals = std::string_view::npos;
        bool single = true;
        for (;; ++at) {
            at = FindMark<';', ',', '='>(rest, at);
            if (at == rest.size() || rest[at] != '=') break;
            if (equals == std::string_view::npos) {
                equals = at;
            } else {
                single = false;
            }
        }
        if (equals != std::string_view::npos && single) {
            features.emplace_back(TrimView(rest.substr(itemStart, equals - itemStart)),
                                  TrimQuotes(TrimView(rest.substr(equals + 1, at - equals - 1))));
        }
        itemStart = at + 1;
    }
}

// The text of a phrase line's phrases: `prefix` (the line before its first group) trimmed, up
// to its first ";" or "{", without its backslashes. A text that has backslashes is made in
// `room`; any other is a view of `prefix`.
std::string_view PhraseText(std::string_view prefix, std::string& room) {
    size_t end = FindMark<';', '{', '\\'>(prefix, 0);
    bool backslash = false;
    for (; end < prefix.size() && prefix[end] == '\\';
         end = FindMark<';', '{', '\\'>(prefix, end + 1)) {
        backslash = true;
    }
    // Without a cut the text ends where the prefix's trailing blanks start (a cut lies before
    // them: they hold no mark).
    const std::string_view cut = end == prefix.size() ? TrimView(prefix) : prefix.substr(0, end);
    if (!backslash) return cut;
    // Copied in runs between the backslashes.
    room.clear();
    for (size_t at = 0; at < cut.size();) {
        size_t next = cut.find('\\', at);
        if (next == std::string_view::npos) next = cut.size();
        room.append(cut.data() + at, next - at);
        at = next + 1;
    }
    return room;
}

// Room for the pieces of one phrase line, kept from line to line.
struct PhraseLineRoom {
    std::string text;
    std::vector<DialogMetadataFeatureView> features;
    std::vector<std::pair<size_t, size_t>> featureRanges;  // of each phrase, in `features`
    std::vector<DialogMetadataPhraseView> phrases;
};

// Adds the semantic value of a phrase line (`trimmed`, whose first "[" is at `firstOpen`) to
// `writer`, its texts given as views of the line; with `verbose`, prints it.
void AddValueOfLine(std::string_view trimmed, size_t firstOpen, std::string_view semanticConcept,
                    std::string_view value, DialogMetadataWriter& writer, bool verbose) {
    static thread_local PhraseLineRoom room;
    room.features.clear();
    room.featureRanges.clear();
    std::string_view text;
    for (size_t open = firstOpen; open != std::string_view::npos;) {
        const size_t close = trimmed.find(']', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view inner = trimmed.substr(open + 1, close - open - 1);
        if (inner.starts_with('d')) {
            // Every phrase of the line has the same text.
            if (room.featureRanges.empty())
                text = PhraseText(trimmed.substr(0, firstOpen), room.text);
            const size_t first = room.features.size();
            FeaturesFromGroup(inner, room.features);
            room.featureRanges.emplace_back(first, room.features.size() - first);
        }
        open = trimmed.find('[', close + 1);
    }
    room.phrases.clear();
    for (const auto& [first, count] : room.featureRanges) {
        room.phrases.push_back({text, {room.features.data() + first, count}});
    }
    writer.AddSemanticValue(semanticConcept, value, room.phrases);
    if (verbose) {
        static thread_local DialogMetadataWriter shown;
        shown.Clear();
        shown.AddSemanticValue(semanticConcept, value, room.phrases);
        std::printf("%s\n", shown.GetSemanticValues().front().ToString().c_str());
        std::fflush(stdout);
    }
}

bool ParseVocFileAtDepth(const std::string& path, DialogMetadataWriter& writer,
                         ParsedVocPaths& parsedPaths, const std::string& locale,
                         const MetadataOptions& options, const DirectoryHandle& sourceDir,
                         int depth);

// The concept of the values of the VOC file at `path`: its name without the extension.
std::string ConceptOfVocFile(const std::string& path) {
    return RemoveExtension(BaseName(path));
}

void ParseVocLines(std::string_view text, const std::string& path,
                   const std::string& semanticConcept, DialogMetadataWriter& writer,
                   ParsedVocPaths& parsedPaths, const std::string& locale,
                   const MetadataOptions& options, const DirectoryHandle& sourceDir, int depth) {
    // The value of the phrase lines that follow (a view of `text`, which outlives the loop).
    std::string_view currentValue;
    unsigned long lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.size() > kMaxVocLineLength) {
            Log::Error("VOC line too long, skipped: " + path + ":" + std::to_string(lineNumber));
            continue;
        }
        const std::string_view trimmed = TrimView(line);
        if (trimmed.empty() || trimmed.front() == ';') continue;

        if (trimmed.front() == '#' && trimmed.starts_with("#INCLUDE") && !options.mIgnoreIncludes) {
            std::string name(
                TrimView(CutBefore(TrimView(StringReplace(trimmed, "#INCLUDE", "")), '[')));
            std::string includePath = JoinPath(DirName(path), name);
            if (FileExists(includePath)) {  // a directory counts as missing
                ParseVocFileAtDepth(includePath, writer, parsedPaths, locale, options, sourceDir,
                                    depth + 1);
            } else {
                Log::Error("Cannot find Voc include: " + includePath);
            }
            continue;
        }
        if (!IsSpace(line.front())) {
            currentValue = ValueFromLine(trimmed);
            continue;
        }
        // A phrase line has a group starting "[d" (not always its first group).
        const size_t firstOpen = trimmed.find('[');
        if (firstOpen == std::string_view::npos) continue;
        if (trimmed.substr(firstOpen + 1, 1) != "d" &&
            trimmed.find("[d", firstOpen + 1) == std::string_view::npos)
            continue;
        AddValueOfLine(trimmed, firstOpen, semanticConcept, currentValue, writer, options.mVerbose);
    }
}

bool ParseVocFileAtDepth(const std::string& path, DialogMetadataWriter& writer,
                         ParsedVocPaths& parsedPaths, const std::string& locale,
                         const MetadataOptions& options, const DirectoryHandle& sourceDir,
                         int depth) {
    if (depth > kMaxVocIncludeDepth) {
        Log::Error("Voc includes nested too deeply, skipped: " + path);
        return false;
    }
    // A file is known by its device and inode, so that every spelling of its path and every
    // link to it count as one; a missing file by its absolute, folded path. The text is read
    // into room kept for its depth of includes, so that file after file reuses it.
    // (A deque: the room of the files that include this one stays where it is while it grows.)
    static thread_local std::deque<std::string> room;
    if (room.size() <= static_cast<size_t>(depth)) room.resize(static_cast<size_t>(depth) + 1);
    std::string& text = room[static_cast<size_t>(depth)];
    FileIdentity identity;
    const auto [directoryFd, located] = sourceDir.Locate(path);
    const RegularFileStatus status =
        ReadRegularFileAt(directoryFd, located, kMaxVocFileSize, text, &identity);
    const bool found = status != RegularFileStatus::kMissing;
    const bool added = found ? parsedPaths.files.emplace(identity.device, identity.inode).second
                             : parsedPaths.missing.insert(ExpandPath(path)).second;
    if (!added) return found;

    const std::string name = ConceptOfVocFile(path);
    static thread_local std::string message;
    Log::Info(message.assign("Parsing Voc file: ").append(name));
    if (status == RegularFileStatus::kTooLarge) {
        Log::Error("VOC file too large, skipped: " + path);
        return false;
    }
    if (!found) {
        Log::Error("No VOC data found for '" + name + "' in locale '" + locale + "'");
        return false;
    }
    ParseVocLines(text, path, name, writer, parsedPaths, locale, options, sourceDir, depth);
    // Room that held a large file is let go.
    if (text.capacity() > (size_t{1} << 20)) std::string().swap(text);
    return true;
}

}  // namespace

bool ParseVocFile(const std::string& path, DialogMetadataWriter& writer,
                  ParsedVocPaths& parsedPaths, const std::string& locale,
                  const MetadataOptions& options) {
    return ParseVocFile(path, writer, parsedPaths, locale, options, DirectoryHandle());
}

bool ParseVocFile(const std::string& path, DialogMetadataWriter& writer,
                  ParsedVocPaths& parsedPaths, const std::string& locale,
                  const MetadataOptions& options, const DirectoryHandle& sourceDir) {
    return ParseVocFileAtDepth(path, writer, parsedPaths, locale, options, sourceDir, 0);
}

void ParseVocStream(std::istream& input, const std::string& path, DialogMetadataWriter& writer,
                    ParsedVocPaths& parsedPaths, const std::string& locale,
                    const MetadataOptions& options) {
    std::string text;
    char buffer[4096];
    while (input.read(buffer, sizeof buffer) || input.gcount() > 0) {
        if (text.size() + static_cast<size_t>(input.gcount()) > kMaxVocFileSize) break;
        text.append(buffer, static_cast<size_t>(input.gcount()));
    }
    ParseVocLines(text, path, ConceptOfVocFile(path), writer, parsedPaths, locale, options,
                  DirectoryHandle(), 0);
}
