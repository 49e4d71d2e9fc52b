#include "phrasio/metadata/DialogMetadataWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "phrasio/Files.h"
#include "phrasio/JsonValues.h"
#include "phrasio/metadata/RegularFile.h"

namespace vesk::phrasio {

namespace {

bool WriteAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Opens a new, not yet existing file beside `path` (resolved against `directoryFd`, as openat
// does) for writing; its path, resolved alike, in `temporaryPath`.
int CreateTemporarySibling(int directoryFd, const char* path, std::string& temporaryPath) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath.assign(path)
            .append(".tmp.")
            .append(std::to_string(::getpid()))
            .append(1, '.')
            .append(std::to_string(counter.fetch_add(1)));
        int fd = ::openat(directoryFd, temporaryPath.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

std::string DialogMetadataWriter::Serialize() const {
    std::string out;
    SerializeTo(out);
    return out;
}

namespace {

constexpr uint64_t kWordOnes = 0x0101010101010101u;
constexpr uint64_t kWordLow7Bits = kWordOnes * 0x7f;

// Whether the byte `c` stands in a JSON string as itself, in every text: printable ASCII other
// than the quote and the backslash.
constexpr bool IsPlainByte(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The same for every byte of `word`. While no byte has its high bit set, adding 0x60 to a byte
// sets that bit exactly when the byte is 0x20 or more, adding 0x7f exactly when the byte is not
// zero, and no sum carries into the next byte; a word with a high bit set is not plain whatever
// the sums say.
constexpr bool IsPlainWord(uint64_t word) {
    const uint64_t notControl = word + kWordOnes * 0x60;
    const uint64_t notQuote = (word ^ (kWordOnes * '"')) + kWordLow7Bits;
    const uint64_t notBackslash = (word ^ (kWordOnes * '\\')) + kWordLow7Bits;
    return ((notControl & notQuote & notBackslash & ~word) | kWordLow7Bits) == ~uint64_t{0};
}

constexpr auto kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (size_t c = 0; c < plain.size(); ++c) plain[c] = IsPlainByte(static_cast<unsigned char>(c));
    return plain;
}();

template <typename Word>
Word Load(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
template <typename Word>
void Store(char* at, Word word) {
    std::memcpy(at, &word, sizeof word);
}

// Whether `a` and `b` hold the same bytes; compared a word at a time in line, as the texts
// compared (concepts) are short.
[[gnu::always_inline]] inline bool SameText(std::string_view a, std::string_view b) {
    const size_t size = a.size();
    if (size != b.size()) return false;
    if (size >= 8) {
        for (size_t offset = 0; offset + 8 < size; offset += 8) {
            if (Load<uint64_t>(a.data() + offset) != Load<uint64_t>(b.data() + offset))
                return false;
        }
        return Load<uint64_t>(a.data() + size - 8) == Load<uint64_t>(b.data() + size - 8);
    }
    if (size >= 4) {
        return Load<uint32_t>(a.data()) == Load<uint32_t>(b.data()) &&
               Load<uint32_t>(a.data() + size - 4) == Load<uint32_t>(b.data() + size - 4);
    }
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Copies `text` to `to` when every byte of it stands in a JSON string as itself; false (and
// `to` holding any of it) when not. Done eight bytes at a time: the last word overlaps the one
// before it, and a text shorter than a word goes in overlapping pieces.
[[gnu::always_inline]] inline bool CopyIfPlain(char* to, std::string_view text) {
    const char* from = text.data();
    const size_t size = text.size();
    if (size >= 8) {
        for (size_t offset = 0; offset + 8 < size; offset += 8) {
            const auto word = Load<uint64_t>(from + offset);
            if (!IsPlainWord(word)) return false;
            Store(to + offset, word);
        }
        const auto word = Load<uint64_t>(from + size - 8);
        if (!IsPlainWord(word)) return false;
        Store(to + size - 8, word);
        return true;
    }
    if (size >= 4) {
        const auto first = Load<uint32_t>(from);
        const auto last = Load<uint32_t>(from + size - 4);
        if (!IsPlainWord(uint64_t{first} << 32 | last)) return false;
        Store(to, first);
        Store(to + size - 4, last);
        return true;
    }
    if (size == 0) return true;
    // One to three bytes, looked up one by one.
    const auto plain = [](char c) { return kPlainBytes[static_cast<unsigned char>(c)]; };
    if (!(plain(from[0]) & plain(from[size / 2]) & plain(from[size - 1]))) return false;
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
    return true;
}

// Where text is being written: the place, and the end of the room after it.
struct Place {
    char* at;
    char* end;
};

// Every place handed on has at least this much room after it: enough for the longest run of
// literals between two texts, which are therefore written without checks.
constexpr size_t kSlack = 64;

// Room in which text is made in one pass, from some place in `room` on: the text grows into the
// room (its size, all of it) and takes more only when it runs out, so that a writer making file
// after file into one string neither clears nor allocates. Only texts ask for room (PutInner):
// their own size and the slack after them; literals take the slack (Put).
class TextRoom {
  public:
    explicit TextRoom(std::string& room) : mRoom(room) {}

    // The place `offset` bytes from the room's start.
    Place At(size_t offset) {
        if (mRoom.size() < offset + kSlack) mRoom.resize(offset + kSlack);
        return {mRoom.data() + offset, mRoom.data() + mRoom.size()};
    }
    size_t Offset(const char* at) const { return static_cast<size_t>(at - mRoom.data()); }

    char* End() const { return mRoom.data() + mRoom.size(); }

    // Makes room for `size` more bytes after `at`; returns `at`, moved with the room.
    [[gnu::noinline]] char* Grow(char* at, size_t size) {
        const size_t used = Offset(at);
        if (mRoom.size() - used < size) mRoom.resize(std::max(mRoom.size() * 2, used + size));
        return mRoom.data() + used;
    }

    // Writes `text`, which needs escapes, at `at` as PutInner does; returns the place after it.
    [[gnu::noinline]] char* Escaped(char* at, std::string_view text) {
        at = Grow(at, JSONStringSize(text) - 2 + kSlack);
        // Quoted over the opening quote already there, and the closing one left for the next
        // literal to write again.
        return WriteJSONString(at - 1, text) - 1;
    }

  private:
    std::string& mRoom;
};

template <size_t N>
char* Put(char* at, const char (&text)[N]) {
    static_assert(N - 1 <= kSlack);
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}

// Writes `text` (a string or a view) as the inside of a JSON string: the literal before it ends
// with the opening quote, the one after it starts with the closing quote. The text is taken by
// reference, so that only the rare text needing escapes reads it again.
template <typename Text>
[[gnu::always_inline]] inline void PutInner(TextRoom& room, Place& place, const Text& text) {
    const std::string_view view(text);
    if (static_cast<size_t>(place.end - place.at) < view.size() + kSlack) [[unlikely]] {
        place.at = room.Grow(place.at, view.size() + kSlack);
        place.end = room.End();
    }
    // Most texts are plain ASCII and stand between their quotes as they are.
    if (CopyIfPlain(place.at, view)) [[likely]] {
        place.at += view.size();
        return;
    }
    place.at = room.Escaped(place.at, std::string_view(text));
    place.end = room.End();
}

template <size_t N>
constexpr size_t LiteralSize(const char (&)[N]) {
    return N - 1;
}

// The pieces of the file's text around its texts. Each literal before a text ends with the
// text's opening quote, and each literal after it starts with the closing quote.
constexpr char kHeadStart[] = "{\"version\":1,\"allowUnbounded\":";
constexpr char kHeadConcept[] = ",\"concept\":\"";
constexpr char kHeadValuesAfterConcept[] = "\",\"semanticValues\":[";
constexpr char kHeadValues[] = ",\"semanticValues\":[";
constexpr char kFirstValue[] = "\n{\"value\":\"";
constexpr char kNextValue[] = ",\n{\"value\":\"";
constexpr char kFirstValueConcept[] = "\n{\"concept\":\"";
constexpr char kNextValueConcept[] = ",\n{\"concept\":\"";
constexpr char kValueAfterConcept[] = "\",\"value\":\"";
constexpr char kPhrasesAfterValue[] = "\",\"phrases\":";  // then '[' or ','
constexpr char kPhraseText[] = "{\"text\":\"";
constexpr char kPhraseEnd[] = "\"}";
constexpr char kFeaturesAfterText[] = "\",\"features\":{\"";
constexpr char kFeatureValue[] = "\":\"";
constexpr char kNextFeature[] = "\",\"";
constexpr char kFeaturesEnd[] = "\"}}";
constexpr char kValueEnd[] = "]}";
constexpr char kTextEnd[] = "\n]}\n";

// The longest runs of literals between two texts (or after the last).
static_assert(LiteralSize(kHeadStart) + LiteralSize("false") + LiteralSize(kHeadConcept) <= kSlack);
static_assert(LiteralSize(kHeadValuesAfterConcept) + LiteralSize(kNextValueConcept) <= kSlack);
static_assert(LiteralSize(kHeadStart) + LiteralSize("false") + LiteralSize(kHeadValues) +
                  LiteralSize(kTextEnd) <=
              kSlack);
static_assert(LiteralSize(kPhrasesAfterValue) + 1 + LiteralSize(kPhraseText) <= kSlack);
static_assert(LiteralSize(kFeaturesEnd) + 1 + LiteralSize(kPhraseText) <= kSlack);
static_assert(LiteralSize(kFeaturesEnd) + LiteralSize(kValueEnd) + LiteralSize(kTextEnd) +
                  LiteralSize(kNextValueConcept) <=
              kSlack);

// Whether the name `before` comes before `after` in byte order; mostly told by the first bytes.
inline bool NameBefore(std::string_view before, std::string_view after) {
    if (!before.empty() && !after.empty() && before[0] != after[0])
        return static_cast<unsigned char>(before[0]) < static_cast<unsigned char>(after[0]);
    return before < after;
}

// Existing files larger than this are not compared but replaced.
constexpr size_t kMaxComparedFileSize = size_t{1} << 30;

// The start of the file's text, before its values, at `place`; returns the place after it.
// The concept of the first value (when there is one) stands once at the top; values repeat it
// only when theirs differs (values from included files).
Place EmitHead(TextRoom& room, Place place, bool allowUnbounded, const std::string* fileConcept) {
    place.at = Put(place.at, kHeadStart);
    place.at = allowUnbounded ? Put(place.at, "true") : Put(place.at, "false");
    if (!fileConcept) {
        place.at = Put(place.at, kHeadValues);
        return place;
    }
    place.at = Put(place.at, kHeadConcept);
    PutInner(room, place, *fileConcept);
    place.at = Put(place.at, kHeadValuesAfterConcept);
    return place;
}

// One value's part of the file's text at `place`; returns the place after it. `first` for the
// first value, `ownConcept` when its concept differs from the file's. Each phrase has `text`
// and `features`, pairs of name and value in name order; with `checkOrder`, features not given
// in name order, or a name given twice, end it early with no place (the text made is then to
// be made again with the features put in order).
template <bool checkOrder, typename Phrases>
[[gnu::always_inline]] inline Place EmitValue(TextRoom& room, Place place, bool first,
                                              bool ownConcept, std::string_view semanticConcept,
                                              std::string_view value, const Phrases& phrases) {
    if (ownConcept) {
        place.at = first ? Put(place.at, kFirstValueConcept) : Put(place.at, kNextValueConcept);
        PutInner(room, place, semanticConcept);
        place.at = Put(place.at, kValueAfterConcept);
    } else {
        place.at = first ? Put(place.at, kFirstValue) : Put(place.at, kNextValue);
    }
    PutInner(room, place, value);
    place.at = Put(place.at, kPhrasesAfterValue);
    char separator = '[';
    for (const auto& phrase : phrases) {
        *place.at++ = separator;
        separator = ',';
        place.at = Put(place.at, kPhraseText);
        PutInner(room, place, phrase.text);
        auto feature = std::begin(phrase.features);
        const auto end = std::end(phrase.features);
        if (feature == end) {
            place.at = Put(place.at, kPhraseEnd);
            continue;
        }
        place.at = Put(place.at, kFeaturesAfterText);
        for (;;) {
            PutInner(room, place, feature->first);
            place.at = Put(place.at, kFeatureValue);
            PutInner(room, place, feature->second);
            const auto previous = feature;
            if (++feature == end) break;
            if constexpr (checkOrder) {
                if (!NameBefore(previous->first, feature->first)) return {nullptr, nullptr};
            }
            place.at = Put(place.at, kNextFeature);
        }
        place.at = Put(place.at, kFeaturesEnd);
    }
    if (separator == '[') *place.at++ = '[';
    place.at = Put(place.at, kValueEnd);
    return place;
}

// The whole file's text of `values`, from the start of `text`; returns its size.
size_t EmitText(std::string& text, bool allowUnbounded,
                std::span<const DialogMetadataSemanticValue> values) {
    TextRoom room(text);
    const std::string* fileConcept = values.empty() ? nullptr : &values.front().semanticConcept;
    Place place = EmitHead(room, room.At(0), allowUnbounded, fileConcept);
    for (size_t v = 0; v < values.size(); ++v) {
        const DialogMetadataSemanticValue& value = values[v];
        place = EmitValue<false>(room, place, v == 0, value.semanticConcept != *fileConcept,
                                 value.semanticConcept, value.value, value.phrases);
    }
    return room.Offset(Put(place.at, kTextEnd));
}

// Puts `features` in `sorted` in name order, each name once with its last value.
void SortFeatures(std::span<const DialogMetadataFeatureView> features,
                  std::vector<DialogMetadataFeatureView>& sorted) {
    sorted.clear();
    for (const DialogMetadataFeatureView& feature : features) {
        // Features are mostly given in name order: the end is the place to try first.
        if (sorted.empty() || sorted.back().first < feature.first) {
            sorted.push_back(feature);
            continue;
        }
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), feature.first,
                                         [](const DialogMetadataFeatureView& entry,
                                            std::string_view name) { return entry.first < name; });
        if (at->first == feature.first) {
            at->second = feature.second;
        } else {
            sorted.insert(at, feature);
        }
    }
}

}  // namespace

std::string_view DialogMetadataWriter::MadeText() const {
    const size_t start = mAllowUnbounded ? 1 : 0;
    return {mText.data() + start, mTextSize + LiteralSize(kTextEnd) - start};
}

void DialogMetadataWriter::SerializeTo(std::string& out) const {
    if (!mKeepsValues && mTextValues) {
        out.assign(MadeText());
        return;
    }
    // Made in room kept per thread (all of whose size the text may take), then copied into
    // `out`, which then keeps its room too.
    static thread_local std::string room;
    const size_t size = EmitText(room, mAllowUnbounded, GetSemanticValues());
    out.assign(room.data(), size);
    TrimReadRoom(room);
}

void DialogMetadataWriter::WriteHead() {
    // The head with "false" and with "true" ends at the same place: the values' start.
    TextRoom room(mText);
    mValuesStart = room.Offset(
        EmitHead(room, room.At(mAllowUnbounded ? 1 : 0), mAllowUnbounded, &mFileConcept).at);
}

void DialogMetadataWriter::SetAllowUnbounded(bool allowUnbounded) {
    mAllowUnbounded = allowUnbounded;
    if (mTextValues) WriteHead();
}

template <bool checkOrder, typename Phrases>
[[gnu::always_inline]] inline bool DialogMetadataWriter::AppendValueText(
    std::string_view semanticConcept, std::string_view value, const Phrases& phrases) {
    const bool first = mTextValues == 0;
    if (first) {
        mFileConcept.assign(semanticConcept);
        WriteHead();
        mTextSize = mValuesStart;
    }
    TextRoom room(mText);
    const Place place = EmitValue<checkOrder>(room, room.At(mTextSize), first,
                                              !first && !SameText(semanticConcept, mFileConcept),
                                              semanticConcept, value, phrases);
    if (!place.at) return false;
    // The end of the file's text stands after the last value (the next one overwrites it).
    Put(place.at, kTextEnd);
    mTextSize = room.Offset(place.at);
    ++mTextValues;
    return true;
}

void DialogMetadataWriter::AppendText(const DialogMetadataSemanticValue& value) {
    AppendValueText<false>(value.semanticConcept, value.value, value.phrases);
}

void DialogMetadataWriter::AddSemanticValue(std::string_view semanticConcept,
                                            std::string_view value,
                                            std::span<const DialogMetadataPhraseView> phrases) {
    if (mKeepsValues) {
        KeepValue(semanticConcept, value, phrases);
        return;
    }
    // Only the text is made, straight from the views; mostly every phrase's features are in
    // name order already, each name once.
    if (!AppendValueText<true>(semanticConcept, value, phrases))
        AppendSortedValueText(semanticConcept, value, phrases);
}

void DialogMetadataWriter::KeepValue(std::string_view semanticConcept, std::string_view value,
                                     std::span<const DialogMetadataPhraseView> phrases) {
    // Made in the room of the next value, overwriting what a forgotten value left there.
    DialogMetadataSemanticValue& made = NextSemanticValueRoom();
    made.semanticConcept.assign(semanticConcept);
    made.value.assign(value);
    made.phrases.resize(phrases.size());
    for (size_t p = 0; p < phrases.size(); ++p) {
        made.phrases[p].text.assign(phrases[p].text);
        made.phrases[p].features.Clear();
        for (const auto& [name, featureValue] : phrases[p].features) {
            made.phrases[p].features.Set(name, featureValue);
        }
    }
    AddFilledSemanticValue();
}

void DialogMetadataWriter::AppendSortedValueText(
    std::string_view semanticConcept, std::string_view value,
    std::span<const DialogMetadataPhraseView> phrases) {
    // Each phrase's features put in order in room of their own, one phrase at a time.
    struct SortedPhrase {
        std::string_view text;
        std::span<const DialogMetadataFeatureView> features;
    };
    struct SortedPhrases {
        std::span<const DialogMetadataPhraseView> phrases;
        std::vector<DialogMetadataFeatureView>& room;
        struct Iterator {
            const DialogMetadataPhraseView* at;
            std::vector<DialogMetadataFeatureView>* room;
            SortedPhrase operator*() const {
                SortFeatures(at->features, *room);
                return {at->text, *room};
            }
            Iterator& operator++() {
                ++at;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return at != other.at; }
        };
        Iterator begin() const { return {phrases.data(), &room}; }
        Iterator end() const { return {phrases.data() + phrases.size(), &room}; }
    };
    AppendValueText<false>(semanticConcept, value, SortedPhrases{phrases, mFeatureRoom});
}

bool DialogMetadataWriter::Save(const std::string& path) const {
    std::string text;
    return Save(path, DirectoryHandle(), text);
}

bool DialogMetadataWriter::Save(const std::string& path, const DirectoryHandle& directory,
                                std::string& text) const {
    if (path.empty()) return false;
    // A file that already holds this text stays untouched (and keeps its modification time). The
    // text is made once (a writer that keeps only the text has it whole already; one that keeps
    // values makes it in the caller's room) and compared with the file's bytes as they are: an
    // unchanged file costs one read and one pass over the values.
    std::string_view made;
    if (!mKeepsValues && mTextValues) {
        made = MadeText();
    } else {
        SerializeTo(text);
        made = text;
    }
    const auto [directoryFd, located] = directory.Locate(path);
    static thread_local std::string room;
    std::string_view existing;
    const bool same =
        ReadFileIntoRoom(directoryFd, located, kMaxComparedFileSize, room, existing) &&
        existing == made;
    TrimReadRoom(room);
    if (same) return true;
    // The file is written and renamed through the directory handle too; the directories above
    // it are made only when they turn out to be missing.
    std::string temporaryPath;
    int fd = CreateTemporarySibling(directoryFd, located, temporaryPath);
    if (fd < 0 && errno == ENOENT) {
        std::error_code error;
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (parent.empty()) return false;
        std::filesystem::create_directories(parent, error);
        if (error) return false;
        fd = CreateTemporarySibling(directoryFd, located, temporaryPath);
    }
    if (fd < 0) return false;
    bool written = WriteAll(fd, made);
    if (::close(fd) != 0) written = false;
    if (!written || ::renameat(directoryFd, temporaryPath.c_str(), directoryFd, located) != 0) {
        ::unlinkat(directoryFd, temporaryPath.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace vesk::phrasio
