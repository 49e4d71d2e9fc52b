#include "phrasio/metadata/DialogMetadataWriter.h"

#include <fcntl.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace vesk::phrasio {

namespace {

using JsonWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void WriteText(JsonWriter& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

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
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.SetIndent(' ', 2);
    writer.StartObject();
    writer.Key("version");
    writer.Int(1);
    writer.Key("allowUnbounded");
    writer.Bool(mAllowUnbounded);
    writer.Key("semanticValues");
    writer.StartArray();
    for (const auto& value : mValues) {
        writer.StartObject();
        writer.Key("concept");
        WriteText(writer, value.semanticConcept);
        writer.Key("value");
        WriteText(writer, value.value);
        writer.Key("phrases");
        writer.StartArray();
        for (const auto& phrase : value.phrases) {
            writer.StartObject();
            writer.Key("text");
            WriteText(writer, phrase.text);
            writer.Key("features");
            writer.StartObject();
            for (const auto& [name, featureValue] : phrase.features) {
                writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
                WriteText(writer, featureValue);
            }
            writer.EndObject();
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    std::string text(buffer.GetString(), buffer.GetSize());
    text += '\n';
    return text;
}

bool DialogMetadataWriter::Save(const std::string& path) const {
    if (path.empty()) return false;
    std::error_code error;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, error);
        if (error) return false;
    }
    std::string text = Serialize();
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
