#include "metadata/ParseVocFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A blank, tab, newline or carriage return: trimmed at the ends of texts.
inline bool IsTrimmed(char c) {
    return kMarks<' ', '\t', '\n', '\r'>[static_cast<unsigned char>(c)];
}

// The text from `first` to `last` without blanks, tabs, newlines and carriage returns at its
// end.
inline std::string_view TrimEnd(const char* first, const char* last) {
    while (last > first && IsTrimmed(last[-1])) --last;
    return {first, static_cast<size_t>(last - first)};
}

// The text from `first` to `last` without blanks, tabs, newlines and carriage returns at both
// ends.
inline std::string_view TrimView(const char* first, const char* last) {
    while (first < last && IsTrimmed(*first)) ++first;
    return TrimEnd(first, last);
}
inline std::string_view TrimView(std::string_view text) {
    return TrimView(text.data(), text.data() + text.size());
}

// `text` without double quotes at both ends.
inline std::string_view TrimQuotes(std::string_view text) {
    if (text.empty() || (text.front() != '"' && text.back() != '"')) return text;
    size_t first = 0;
    size_t last = text.size();
    while (first < last && text[first] == '"') ++first;
    while (last > first && text[last - 1] == '"') --last;
    return text.substr(first, last - first);
}

// One line of a VOC text, searched for the bytes that shape it. Searches end at `limit`: the
// end of the text, or the first byte past the longest line read.
struct LineScan {
    const char* begin;  // of the whole text
    const char* limit;

#if defined(__SSE2__)
    // The marks among the sixteen bytes from `block`, one bit each.
    template <char... Marks>
    static unsigned BlockMarks(const char* block) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        __m128i found = _mm_setzero_si128();
        ((found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Marks)))), ...);
        return static_cast<unsigned>(_mm_movemask_epi8(found));
    }
#endif

    // The marks among the (up to) sixteen bytes from `at`, one bit each: the last bytes of the
    // text through the sixteen that end at `limit`, when the text has them.
    template <char... Marks>
    unsigned MarksIn(const char* at) const {
#if defined(__SSE2__)
        if (limit - at >= 16) return BlockMarks<Marks...>(at);
        if (limit - begin >= 16) return BlockMarks<Marks...>(limit - 16) >> (16 - (limit - at));
#endif
        unsigned mask = 0;
        for (ptrdiff_t index = 0; index < 16 && index < limit - at; ++index) {
            if (kMarks<Marks...>[static_cast<unsigned char>(at[index])]) mask |= 1u << index;
        }
        return mask;
    }

    // The first byte from `at` on that is one of `Marks`, or `limit`; sixteen bytes are looked
    // at a time.
    template <char... Marks>
    const char* Find(const char* at) const {
#if defined(__SSE2__)
        for (; limit - at >= 16; at += 16) {
            if (const unsigned mask = BlockMarks<Marks...>(at)) return at + std::countr_zero(mask);
        }
        const unsigned mask = MarksIn<Marks...>(at);
        return mask != 0 ? at + std::countr_zero(mask) : limit;
#else
        while (at < limit && !kMarks<Marks...>[static_cast<unsigned char>(*at)]) ++at;
        return at;
#endif
    }

    // The first byte from `at` on that is not a blank, tab or carriage return: where a line's
    // trimmed text starts, or its newline (or `limit`).
    const char* SkipBlanks(const char* at) const {
#if defined(__SSE2__)
        for (; limit - at >= 16; at += 16) {
            const unsigned others = ~BlockMarks<' ', '\t', '\r'>(at) & 0xffff;
            if (others != 0) return at + std::countr_zero(others);
        }
#endif
        while (at < limit && kMarks<' ', '\t', '\r'>[static_cast<unsigned char>(*at)]) ++at;
        return at;
    }

    // The byte at `at`; a newline at `limit`.
    char ByteAt(const char* at) const {
        return at == limit ? '\n' : *at;
    }

    // Whether `at` is where the line ends: at its newline or at `limit`.
    bool EndsAt(const char* at) const {
        return at == limit || *at == '\n';
    }
};

// The features of a phrase line's groups, gathered in a kept room.
class FeatureList {
  public:
    explicit FeatureList(std::vector<DialogMetadataFeatureView>& room)
        : mRoom(room), mData(room.data()), mCapacity(room.size()) {}

    size_t size() const { return mCount; }
    const DialogMetadataFeatureView* data() const { return mData; }
    // Whether the room was made larger (and moved) since the list began.
    bool Grew() const { return mGrew; }

    void Add(std::string_view name, std::string_view value) {
        if (mCount == mCapacity) Grow();
        mData[mCount++] = {name, value};
    }

  private:
    [[gnu::noinline]] void Grow() {
        mRoom.resize(std::max<size_t>(16, 2 * mCapacity));
        mGrew = true;
        mData = mRoom.data();
        mCapacity = mRoom.size();
    }

    std::vector<DialogMetadataFeatureView>& mRoom;
    DialogMetadataFeatureView* mData;
    size_t mCapacity;
    size_t mCount = 0;
    bool mGrew = false;
};

// Reads the features of the phrase group that opens at `open` (with "[d") into `features`: its
// text from the third byte on, in items separated by ";" or ","; an item with exactly one "="
// is one feature. Returns where the group closes (its "]"), or where the line ends when it does
// not close.
const char* ReadPhraseGroup(const LineScan& scan, const char* open, FeatureList& features) {
    const char* at = open + 2;
    if (const char byte = scan.ByteAt(at); byte == '\n' || byte == ']') return at;
    const char* item = ++at;
    const char* equals = nullptr;
    bool single = true;
    // The marks of the sixteen bytes from `block` not yet read, one bit each.
    const char* block = at;
    unsigned marks = scan.MarksIn<']', ';', ',', '=', '\n'>(block);
    while (true) {
        while (marks == 0 && scan.limit - block > 16) {
            block += 16;
            marks = scan.MarksIn<']', ';', ',', '=', '\n'>(block);
        }
        if (marks == 0) {
            at = scan.limit;
        } else {
            at = block + std::countr_zero(marks);
            marks &= marks - 1;
        }
        const char byte = scan.ByteAt(at);
        if (byte == '=') {
            if (equals == nullptr) {
                equals = at;
            } else {
                single = false;
            }
            continue;
        }
        if (equals != nullptr && single)
            features.Add(TrimView(item, equals), TrimQuotes(TrimView(equals + 1, at)));
        if (byte == '\n' || byte == ']') return at;
        item = at + 1;
        equals = nullptr;
        single = true;
    }
}

// `text` without its backslashes, made in `room`.
std::string_view WithoutBackslashes(std::string_view text, std::string& room) {
    room.clear();
    for (size_t at = 0; at < text.size();) {
        size_t next = text.find('\\', at);
        if (next == std::string_view::npos) next = text.size();
        room.append(text.data() + at, next - at);
        at = next + 1;
    }
    return room;
}

// Room for the pieces of one phrase line, kept from line to line.
struct PhraseLineRoom {
    std::string text;
    std::vector<DialogMetadataFeatureView> features;  // used up to a count, not its size
    std::vector<DialogMetadataPhraseView> phrases;
};

// Adds the semantic value of a phrase line, whose phrases are `room.phrases`, to `writer`; with
// `verbose`, prints it.
void AddValueOfLine(PhraseLineRoom& room, std::string_view semanticConcept, std::string_view value,
                    DialogMetadataWriter& writer, bool verbose) {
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
// (RemoveExtension(BaseName(path)), as a view of `path`.)
std::string_view ConceptOfVocFile(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Reads the include line `trimmed` ("#INCLUDE" and a file name) of the file at `path`.
void ReadInclude(std::string_view trimmed, const std::string& path, DialogMetadataWriter& writer,
                 ParsedVocPaths& parsedPaths, const std::string& locale,
                 const MetadataOptions& options, const DirectoryHandle& sourceDir, int depth) {
    std::string name(TrimView(CutBefore(TrimView(StringReplace(trimmed, "#INCLUDE", "")), '[')));
    std::string includePath = JoinPath(DirName(path), name);
    if (FileExists(includePath)) {  // a directory counts as missing
        ParseVocFileAtDepth(includePath, writer, parsedPaths, locale, options, sourceDir,
                            depth + 1);
    } else {
        Log::Error("Cannot find Voc include: " + includePath);
    }
}

// Tells that line `lineNumber` of the file at `path`, which reaches `at`, is too long to be
// read; returns where the next line starts.
[[gnu::noinline]] const char* SkipLongLine(const char* at, const char* end, const std::string& path,
                                           unsigned long lineNumber) {
    Log::Error("VOC line too long, skipped: " + path + ":" + std::to_string(lineNumber));
    const void* newline = std::memchr(at, '\n', static_cast<size_t>(end - at));
    return newline ? static_cast<const char*>(newline) + 1 : end;
}

void ParseVocLines(std::string_view text, const std::string& path, std::string_view semanticConcept,
                   DialogMetadataWriter& writer, ParsedVocPaths& parsedPaths,
                   const std::string& locale, const MetadataOptions& options,
                   const DirectoryHandle& sourceDir, int depth) {
    static thread_local PhraseLineRoom phraseRoom;
    PhraseLineRoom& room = phraseRoom;
    const char* const end = text.data() + text.size();
    // The value of the phrase lines that follow (a view of `text`, which outlives the loop).
    std::string_view currentValue;
    unsigned long lineNumber = 0;
    const char* line = text.data();
    // Moves `line` past the line that ends at `lineEnd` (its newline, or the scan's limit);
    // false when the line is too long to be read.
    const auto endLine = [&](const char* lineEnd) __attribute__((always_inline)) {
        if (static_cast<size_t>(lineEnd - line) > kMaxVocLineLength) {
            line = SkipLongLine(lineEnd, end, path, lineNumber);
            return false;
        }
        line = lineEnd == end ? end : lineEnd + 1;
        return true;
    };
    while (line < end) {
        ++lineNumber;
        const LineScan scan{text.data(), static_cast<size_t>(end - line) > kMaxVocLineLength
                                             ? line + kMaxVocLineLength + 1
                                             : end};
        // The first byte that trimming keeps (a newline ends the line).
        const char* const first = IsSpace(*line) ? scan.SkipBlanks(line) : line;
        if (scan.EndsAt(first)) {  // blank
            endLine(first);
            continue;
        }
        if (*first == ';') {  // comment
            endLine(scan.Find<'\n'>(first + 1));
            continue;
        }
        if (*first == '#' && !options.mIgnoreIncludes && scan.limit - first >= 8 &&
            std::memcmp(first, "#INCLUDE", 8) == 0) {
            const char* lineEnd = scan.Find<'\n'>(first + 8);
            if (endLine(lineEnd)) {
                ReadInclude(TrimView(first, lineEnd), path, writer, parsedPaths, locale, options,
                            sourceDir, depth);
            }
            continue;
        }
        if (!IsSpace(*line)) {
            // A value line: its value ends at the first ";" or "[".
            const char* stop = scan.Find<';', '[', '\n'>(first);
            const std::string_view value =
                *first == '#' ? std::string_view() : TrimEnd(first, stop);
            if (endLine(scan.EndsAt(stop) ? stop : scan.Find<'\n'>(stop + 1))) currentValue = value;
            continue;
        }

        // An indented line. Its text runs to the first group, up to a first ";" or "{" before
        // it; backslashes in it are dropped.
        bool backslash = false;
        const char* at = first;
        for (;; ++at) {
            at = scan.Find<'[', ';', '{', '\\', '\n'>(at);
            if (at == scan.limit || *at != '\\') break;
            backslash = true;
        }
        const char* cut = nullptr;
        if (const char byte = scan.ByteAt(at); byte == ';' || byte == '{') {
            cut = at;
            at = scan.Find<'[', '\n'>(at + 1);
        }
        if (scan.EndsAt(at)) {  // no group
            endLine(at);
            continue;
        }
        const char* const firstOpen = at;

        // The groups, from the first "[" on; a phrase line has one that opens with "[d", though
        // not always one that closes.
        // The text of its phrases, when it has any.
        std::string_view phraseText =
            cut ? std::string_view(first, static_cast<size_t>(cut - first))
                : TrimEnd(first, firstOpen);
        if (backslash) phraseText = WithoutBackslashes(phraseText, room.text);
        FeatureList features(room.features);
        room.phrases.clear();
        bool phraseLine = false;
        const char* lineEnd;
        for (const char* open = firstOpen;;) {
            const char* close;
            if (open + 1 != scan.limit && open[1] == 'd') {
                phraseLine = true;
                const size_t firstFeature = features.size();
                close = ReadPhraseGroup(scan, open, features);
                if (scan.EndsAt(close)) {
                    lineEnd = close;
                    break;
                }
                room.phrases.push_back(
                    {phraseText, {features.data() + firstFeature, features.size() - firstFeature}});
            } else {
                // A group of another kind: a "[d" inside it still makes the line a phrase line.
                for (close = open + 1;; ++close) {
                    close =
                        phraseLine ? scan.Find<']', '\n'>(close) : scan.Find<']', '[', '\n'>(close);
                    if (close == scan.limit || *close != '[') break;
                    if (close + 1 != scan.limit && close[1] == 'd') phraseLine = true;
                }
                if (close == scan.limit || *close == '\n') {
                    lineEnd = close;
                    break;
                }
            }
            open = scan.Find<'[', '\n'>(close + 1);
            if (scan.EndsAt(open)) {
                lineEnd = open;
                break;
            }
        }
        if (!endLine(lineEnd) || !phraseLine) continue;
        if (features.Grew()) {
            // The phrases' features follow one another in the list, which has moved.
            const DialogMetadataFeatureView* next = features.data();
            for (DialogMetadataPhraseView& phrase : room.phrases) {
                phrase.features = {next, phrase.features.size()};
                next += phrase.features.size();
            }
        }
        AddValueOfLine(room, semanticConcept, currentValue, writer, options.mVerbose);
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
    const bool added = found ? parsedPaths.files.insert(identity.device, identity.inode)
                             : parsedPaths.missing.insert(ExpandPath(path)).second;
    if (!added) return found;

    const std::string_view name = ConceptOfVocFile(path);
    static thread_local std::string message;
    Log::Info(message.assign("Parsing Voc file: ").append(name));
    if (status == RegularFileStatus::kTooLarge) {
        Log::Error("VOC file too large, skipped: " + path);
        return false;
    }
    if (!found) {
        Log::Error("No VOC data found for '" + std::string(name) + "' in locale '" + locale + "'");
        return false;
    }
    ParseVocLines(text, path, name, writer, parsedPaths, locale, options, sourceDir, depth);
    // Room that held a large file is let go.
    if (text.capacity() > (size_t{1} << 20)) std::string().swap(text);
    return true;
}

}  // namespace

bool FileIdentitySet::insert(unsigned long long device, unsigned long long inode) {
    if (2 * (mCount + 1) > mSlots.size()) {
        std::vector<Slot> old(std::max<size_t>(64, 2 * mSlots.size()));
        old.swap(mSlots);
        mCount = 0;
        for (const Slot& slot : old) {
            if (slot.used) insert(slot.device, slot.inode);
        }
    }
    const size_t mask = mSlots.size() - 1;
    for (size_t index = (inode * 0x9e3779b97f4a7c15ull ^ device) >> 7;; ++index) {
        Slot& slot = mSlots[index & mask];
        if (!slot.used) {
            slot = {device, inode, true};
            ++mCount;
            return true;
        }
        if (slot.device == device && slot.inode == inode) return false;
    }
}

void FileIdentitySet::clear() {
    for (Slot& slot : mSlots) slot.used = false;
    mCount = 0;
}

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
