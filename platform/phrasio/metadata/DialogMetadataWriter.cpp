#include "phrasio/metadata/DialogMetadataWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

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

// Opens a new, not yet existing file beside `path` for writing.
int CreateTemporarySibling(const std::string& path, std::string& temporaryPath) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryPath = path + ".tmp." + std::to_string(::getpid()) + "." +
                        std::to_string(counter.fetch_add(1));
        int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

void DialogMetadataWriter::SerializeTo(std::string& out) const {
    size_t estimate = 64;
    for (const auto& value : mValues) {
        estimate += 48 + value.semanticConcept.size() + value.value.size();
        for (const auto& phrase : value.phrases) {
            estimate += 32 + phrase.text.size();
            for (const auto& [name, featureValue] : phrase.features) {
                estimate += 6 + name.size() + featureValue.size();
            }
        }
    }
    out.clear();
    out.reserve(estimate);
    // The concept of the first value stands once at the top; values repeat it only when theirs
    // differs (values from included files).
    const std::string* fileConcept = mValues.empty() ? nullptr : &mValues.front().semanticConcept;
    out += "{\"version\":1,\"allowUnbounded\":";
    out += mAllowUnbounded ? "true" : "false";
    if (fileConcept) {
        out += ",\"concept\":";
        AppendJSONString(out, *fileConcept);
    }
    out += ",\"semanticValues\":[";
    for (size_t v = 0; v < mValues.size(); ++v) {
        const DialogMetadataSemanticValue& value = mValues[v];
        if (v) out += ',';
        out += "\n{";
        if (value.semanticConcept != *fileConcept) {
            out += "\"concept\":";
            AppendJSONString(out, value.semanticConcept);
            out += ',';
        }
        out += "\"value\":";
        AppendJSONString(out, value.value);
        out += ",\"phrases\":[";
        for (size_t p = 0; p < value.phrases.size(); ++p) {
            const DialogMetadataPhrase& phrase = value.phrases[p];
            if (p) out += ',';
            out += "{\"text\":";
            AppendJSONString(out, phrase.text);
            if (!phrase.features.empty()) {
                out += ",\"features\":{";
                bool first = true;
                for (const auto& [name, featureValue] : phrase.features) {
                    if (!first) out += ',';
                    first = false;
                    AppendJSONString(out, name);
                    out += ':';
                    AppendJSONString(out, featureValue);
                }
                out += '}';
            }
            out += '}';
        }
        out += "]}";
    }
    out += "\n]}\n";
}

bool DialogMetadataWriter::Save(const std::string& path) const {
    std::string text;
    return Save(path, DirectoryHandle(), text);
}

bool DialogMetadataWriter::Save(const std::string& path, const DirectoryHandle& directory,
                                std::string& text) const {
    if (path.empty()) return false;
    SerializeTo(text);
    // A file that already holds this text stays untouched (and keeps its modification time).
    const auto [directoryFd, located] = directory.Locate(path);
    if (RegularFileHolds(directoryFd, located, text)) return true;
    std::error_code error;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, error);
        if (error) return false;
    }
    std::string temporaryPath;
    int fd = CreateTemporarySibling(path, temporaryPath);
    if (fd < 0) return false;
    bool written = WriteAll(fd, text);
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        ::unlink(temporaryPath.c_str());
        return false;
    }
    return true;
}

}  // namespace vesk::phrasio
