#include "phrasio/metadata/DialogMetadataWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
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

// The two passes over the file's text: the first measures it, the second writes it into room of
// exactly that size.
struct MeasuringSink {
    size_t size = 0;
    void Literal(std::string_view text) { size += text.size(); }
    void Quoted(std::string_view text) { size += JSONStringSize(text); }
};

struct WritingSink {
    char* at;
    void Literal(std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    void Quoted(std::string_view text) { at = WriteJSONString(at, text); }
};

// Compares the text as it is made with `rest`, the bytes of an existing file, without making it:
// `same` stays true while every piece is the next bytes of the file.
struct ComparingSink {
    explicit ComparingSink(std::string_view file) : rest(file) {}

    // A byte that stands in a JSON string as itself, in every text.
    static bool IsPlainByte(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    }

    std::string_view rest;
    bool same = true;
    std::string escaped;  // a text that the file holds escaped, as it does

    void Literal(std::string_view text) {
        if (!same) return;
        same = rest.starts_with(text);
        rest.remove_prefix(same ? text.size() : 0);
    }
    void Quoted(std::string_view text) {
        if (!same) return;
        // Most texts are plain ASCII and stand between their quotes as they are: compared and
        // checked in one pass.
        if (rest.size() >= text.size() + 2 && rest.front() == '"') {
            const char* file = rest.data() + 1;
            size_t at = 0;
            while (at < text.size() && IsPlainByte(text[at]) && file[at] == text[at]) ++at;
            if (at == text.size()) {
                same = file[at] == '"';
                rest.remove_prefix(same ? text.size() + 2 : 0);
                return;
            }
            if (IsPlainByte(text[at])) {
                same = false;
                return;
            }
        }
        // Other texts need no escape either when they are valid UTF-8 without control bytes.
        if (IsVerbatimJSONString(text)) {
            same = rest.size() >= text.size() + 2 && rest.front() == '"' &&
                   rest.substr(1, text.size()) == text && rest[text.size() + 1] == '"';
            rest.remove_prefix(same ? text.size() + 2 : 0);
            return;
        }
        escaped.clear();
        AppendJSONString(escaped, text);
        Literal(escaped);
    }
};

// Existing files larger than this are not compared but replaced.
constexpr size_t kMaxComparedFileSize = size_t{1} << 30;

template <typename Sink>
void EmitText(Sink& sink, bool allowUnbounded,
              std::span<const DialogMetadataSemanticValue> values) {
    // The concept of the first value stands once at the top; values repeat it only when theirs
    // differs (values from included files).
    const std::string* fileConcept = values.empty() ? nullptr : &values.front().semanticConcept;
    sink.Literal("{\"version\":1,\"allowUnbounded\":");
    sink.Literal(allowUnbounded ? "true" : "false");
    if (fileConcept) {
        sink.Literal(",\"concept\":");
        sink.Quoted(*fileConcept);
    }
    sink.Literal(",\"semanticValues\":[");
    for (size_t v = 0; v < values.size(); ++v) {
        const DialogMetadataSemanticValue& value = values[v];
        sink.Literal(v ? ",\n{" : "\n{");
        if (value.semanticConcept != *fileConcept) {
            sink.Literal("\"concept\":");
            sink.Quoted(value.semanticConcept);
            sink.Literal(",");
        }
        sink.Literal("\"value\":");
        sink.Quoted(value.value);
        sink.Literal(",\"phrases\":[");
        for (size_t p = 0; p < value.phrases.size(); ++p) {
            const DialogMetadataPhrase& phrase = value.phrases[p];
            sink.Literal(p ? ",{\"text\":" : "{\"text\":");
            sink.Quoted(phrase.text);
            if (!phrase.features.empty()) {
                sink.Literal(",\"features\":{");
                bool first = true;
                for (const auto& [name, featureValue] : phrase.features) {
                    if (!first) sink.Literal(",");
                    first = false;
                    sink.Quoted(name);
                    sink.Literal(":");
                    sink.Quoted(featureValue);
                }
                sink.Literal("}");
            }
            sink.Literal("}");
        }
        sink.Literal("]}");
    }
    sink.Literal("\n]}\n");
}

}  // namespace

void DialogMetadataWriter::SerializeTo(std::string& out) const {
    MeasuringSink measure;
    EmitText(measure, mAllowUnbounded, GetSemanticValues());
    out.resize(measure.size);
    WritingSink write{out.data()};
    EmitText(write, mAllowUnbounded, GetSemanticValues());
    assert(write.at == out.data() + out.size());
}

bool DialogMetadataWriter::Save(const std::string& path) const {
    std::string text;
    return Save(path, DirectoryHandle(), text);
}

bool DialogMetadataWriter::Save(const std::string& path, const DirectoryHandle& directory,
                                std::string& text) const {
    if (path.empty()) return false;
    // A file that already holds this text stays untouched (and keeps its modification time). Its
    // bytes are compared with the text as it is made, so that an unchanged file costs one read
    // and one pass over the values.
    const auto [directoryFd, located] = directory.Locate(path);
    static thread_local std::string room;
    std::string_view existing;
    bool same = false;
    if (ReadFileIntoRoom(directoryFd, located, kMaxComparedFileSize, room, existing)) {
        ComparingSink compare(existing);
        EmitText(compare, mAllowUnbounded, GetSemanticValues());
        same = compare.same && compare.rest.empty();
    }
    TrimReadRoom(room);
    if (same) return true;
    SerializeTo(text);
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
