#include "phrasio/metadata/DialogMetadataWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

bool WriteAll(int fd, const std::string& text) {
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
constexpr uint64_t kWordHighBits = 0x8080808080808080u;

// Nonzero when a byte of `word` is below `limit` (1 to 0x80): the lowest such byte borrows, and
// no byte borrows unless one below it did.
constexpr uint64_t AnyByteBelow(uint64_t word, uint8_t limit) {
    return (word - kWordOnes * limit) & ~word & kWordHighBits;
}

// Whether every byte of `word` stands in a JSON string as itself, in every text: printable
// ASCII other than the quote and the backslash.
constexpr bool IsPlainWord(uint64_t word) {
    return !((word & kWordHighBits) | AnyByteBelow(word, 0x20) |
             AnyByteBelow(word ^ (kWordOnes * '"'), 1) |
             AnyByteBelow(word ^ (kWordOnes * '\\'), 1));
}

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

// Copies `text` to `to` when every byte of it stands in a JSON string as itself; false (and
// `to` holding any of it) when not. Done eight bytes at a time: the last word overlaps the one
// before it, and a text shorter than a word goes in overlapping pieces.
bool CopyIfPlain(char* to, std::string_view text) {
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
    // One to three bytes, the rest of the word filled with a plain byte.
    const auto byte = [](char c) { return uint64_t{static_cast<unsigned char>(c)}; };
    if (!IsPlainWord(byte(from[0]) | byte(from[size / 2]) << 8 | byte(from[size - 1]) << 16 |
                     kWordOnes * 'a' << 24))
        return false;
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
    return true;
}

// Makes text in one pass, in `room` from `start` on: the text grows into the room (its size, all
// of it) and takes more only when it runs out, so that a writer making file after file into one
// string neither clears nor allocates. The text made ends at Size().
class TextSink {
  public:
    TextSink(std::string& room, size_t start) : mRoom(room) {
        mAt = mRoom.data() + start;
        mEnd = mRoom.data() + mRoom.size();
    }

    void Literal(std::string_view text) {
        std::memcpy(Room(text.size()), text.data(), text.size());
        mAt += text.size();
    }
    void Quoted(std::string_view text) {
        // Most texts are plain ASCII and stand between their quotes as they are.
        char* at = Room(text.size() + 2);
        if (CopyIfPlain(at + 1, text)) {
            at[0] = '"';
            at[text.size() + 1] = '"';
            mAt = at + text.size() + 2;
            return;
        }
        const size_t size = JSONStringSize(text);
        mAt = WriteJSONString(Room(size), text);
    }

    // The size of the text made, which the room's first bytes hold.
    size_t Size() const { return static_cast<size_t>(mAt - mRoom.data()); }

  private:
    // Room for `size` more bytes at the end of the text.
    char* Room(size_t size) {
        if (static_cast<size_t>(mEnd - mAt) < size) Grow(size);
        return mAt;
    }
    void Grow(size_t size) {
        const size_t used = Size();
        mRoom.resize(std::max(mRoom.size() * 2, used + size));
        mAt = mRoom.data() + used;
        mEnd = mRoom.data() + mRoom.size();
    }

    std::string& mRoom;
    char* mAt;
    char* mEnd;
};

// Existing files larger than this are not compared but replaced.
constexpr size_t kMaxComparedFileSize = size_t{1} << 30;

// The start of the file's text, before its values. The concept of the first value (when there
// is one) stands once at the top; values repeat it only when theirs differs (values from
// included files).
template <typename Sink>
void EmitHead(Sink& sink, bool allowUnbounded, const std::string* fileConcept) {
    sink.Literal("{\"version\":1,\"allowUnbounded\":");
    sink.Literal(allowUnbounded ? "true" : "false");
    if (fileConcept) {
        sink.Literal(",\"concept\":");
        sink.Quoted(*fileConcept);
    }
    sink.Literal(",\"semanticValues\":[");
}

constexpr std::string_view kTextEnd = "\n]}\n";

// One value's part of the file's text: `first` for the first value, `ownConcept` when its
// concept differs from the file's. Each phrase has `text` and `features`, pairs of name and
// value in name order.
template <typename Sink, typename Phrases>
void EmitValue(Sink& sink, bool first, bool ownConcept, std::string_view semanticConcept,
               std::string_view value, const Phrases& phrases) {
    if (!ownConcept) {
        sink.Literal(first ? "\n{\"value\":" : ",\n{\"value\":");
    } else {
        sink.Literal(first ? "\n{\"concept\":" : ",\n{\"concept\":");
        sink.Quoted(semanticConcept);
        sink.Literal(",\"value\":");
    }
    sink.Quoted(value);
    sink.Literal(",\"phrases\":[");
    const char* phraseStart = "{\"text\":";
    for (const auto& phrase : phrases) {
        sink.Literal(phraseStart);
        phraseStart = ",{\"text\":";
        sink.Quoted(phrase.text);
        if (phrase.features.empty()) {
            sink.Literal("}");
            continue;
        }
        const char* separator = ",\"features\":{";
        for (const auto& [name, featureValue] : phrase.features) {
            sink.Literal(separator);
            separator = ",";
            sink.Quoted(name);
            sink.Literal(":");
            sink.Quoted(featureValue);
        }
        sink.Literal("}}");
    }
    sink.Literal("]}");
}

template <typename Sink>
void EmitText(Sink& sink, bool allowUnbounded,
              std::span<const DialogMetadataSemanticValue> values) {
    const std::string* fileConcept = values.empty() ? nullptr : &values.front().semanticConcept;
    EmitHead(sink, allowUnbounded, fileConcept);
    for (size_t v = 0; v < values.size(); ++v) {
        const DialogMetadataSemanticValue& value = values[v];
        EmitValue(sink, v == 0, value.semanticConcept != *fileConcept, value.semanticConcept,
                  value.value, value.phrases);
    }
    sink.Literal(kTextEnd);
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

void DialogMetadataWriter::SerializeTo(std::string& out) const {
    // Made in room kept per thread (all of whose size the text may take), then copied into
    // `out`, which then keeps its room too.
    static thread_local std::string room;
    TextSink sink(room, 0);
    if (mKeepsValues) {
        EmitText(sink, mAllowUnbounded, GetSemanticValues());
        out.assign(room.data(), sink.Size());
        TrimReadRoom(room);
        return;
    }
    EmitHead(sink, mAllowUnbounded, mTextValues ? &mFileConcept : nullptr);
    out.assign(room.data(), sink.Size()).append(mText.data(), mTextSize).append(kTextEnd);
}

template <typename Phrases>
void DialogMetadataWriter::AppendValueText(std::string_view semanticConcept, std::string_view value,
                                           const Phrases& phrases) {
    if (mTextValues == 0) mFileConcept.assign(semanticConcept);
    TextSink sink(mText, mTextSize);
    EmitValue(sink, mTextValues == 0, semanticConcept != mFileConcept, semanticConcept, value,
              phrases);
    mTextSize = sink.Size();
    ++mTextValues;
}

void DialogMetadataWriter::AppendText(const DialogMetadataSemanticValue& value) {
    AppendValueText(value.semanticConcept, value.value, value.phrases);
}

void DialogMetadataWriter::AddSemanticValue(std::string_view semanticConcept,
                                            std::string_view value,
                                            std::span<const DialogMetadataPhraseView> phrases) {
    if (mKeepsValues) {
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
        return;
    }
    // Only the text is made, straight from the views: each phrase's features put in order in
    // room of their own, one phrase at a time.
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
    AppendValueText(semanticConcept, value, SortedPhrases{phrases, mFeatureRoom});
}

bool DialogMetadataWriter::Save(const std::string& path) const {
    std::string text;
    return Save(path, DirectoryHandle(), text);
}

bool DialogMetadataWriter::Save(const std::string& path, const DirectoryHandle& directory,
                                std::string& text) const {
    if (path.empty()) return false;
    // A file that already holds this text stays untouched (and keeps its modification time). The
    // text is made once, in the caller's room, and compared with the file's bytes as they are:
    // an unchanged file costs one read and one pass over the values.
    SerializeTo(text);
    const auto [directoryFd, located] = directory.Locate(path);
    static thread_local std::string room;
    std::string_view existing;
    const bool same =
        ReadFileIntoRoom(directoryFd, located, kMaxComparedFileSize, room, existing) &&
        existing == text;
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
    bool written = WriteAll(fd, text);
    if (::close(fd) != 0) written = false;
    if (!written || ::renameat(directoryFd, temporaryPath.c_str(), directoryFd, located) != 0) {
        ::unlinkat(directoryFd, temporaryPath.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace vesk::phrasio
