/*
 * Walks a directory tree, digests each accepted regular entry and writes the result as one JSON
 * file into that same directory. The whole document is built in a memory buffer and reaches the
 * disk only in the last step. A failure before that step therefore leaves an earlier manifest
 * untouched.
 */
#include "phrasio/PHUpdater.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"

namespace vesk::phrasio {

namespace {

// FNV-1a over the file's bytes, as 16 hex digits; false when the file cannot be read.
bool DigestFile(const std::string& path, std::string& digest, uint64_t& size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    uint64_t hash = 1469598103934665603ull;
    size = 0;
    char buffer[65536];
    // The last read usually comes up short and sets the fail state, but gcount still tells how
    // many bytes arrived, so they are hashed before the loop ends.
    while (in) {
        in.read(buffer, sizeof buffer);
        std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            // The cast keeps bytes from 0x80 up from being sign-extended, which would flip the
            // upper bits of the hash where char is signed.
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 1099511628211ull;
        }
        size += static_cast<uint64_t>(got);
    }
    // Reaching the end sets eofbit and failbit but not badbit, so only a real read error ends
    // here. The digest is then left unset, while size may already hold a partial count.
    if (in.bad()) return false;
    char text[17];
    // Zero padding keeps the width at 16 digits, which with the terminating null fills the 17
    // characters exactly.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    digest = text;
    return true;
}

void String(JsonPrettyWriter<JsonStringBuffer>& writer, const std::string& text) {
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

bool PHUpdater::putManifest(const std::string& distribution, const std::string& src,
                            const PHFilter& contents, const std::optional<std::string>& summary,
                            const std::optional<std::map<std::string, std::string>>& overrides) {
    if (distribution.empty() || !DirExists(src)) return false;
    JsonStringBuffer buffer;
    JsonPrettyWriter<JsonStringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    writer.Key("distribution");
    String(writer, distribution);
    // An absent summary leaves the key out, whereas a present but empty one is written as "".
    if (summary) {
        writer.Key("summary");
        String(writer, *summary);
    }
    writer.Key("files");
    writer.StartArray();
    // The listing comes sorted, which gives the entries a stable order from run to run.
    for (const auto& relative : ListDirRecursively(src)) {
        const std::string path = JoinPath(src, relative);
        // Links are left out: a manifest describes the files of the tree itself.
        std::error_code ec;
        // The link test has to stand apart because FileExists follows links and would accept one
        // that leads to a file. FileExists also drops the directories that the listing contains.
        if (std::filesystem::is_symlink(path, ec) || !FileExists(path) ||
            !contents.Accepts(relative)) {
            continue;
        }
        std::string digest;
        uint64_t size = 0;
        // One unreadable file gives up the whole manifest, so a written list is never silently
        // short of an accepted file.
        if (!DigestFile(path, digest, size)) return false;
        writer.StartObject();
        writer.Key("path");
        String(writer, relative);
        writer.Key("size");
        writer.Uint64(size);
        writer.Key("fnv1a64");
        String(writer, digest);
        writer.EndObject();
    }
    writer.EndArray();
    if (overrides) {
        writer.Key("overrides");
        writer.StartObject();
        for (const auto& [key, value] : *overrides) {
            writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
            String(writer, value);
        }
        writer.EndObject();
    }
    writer.EndObject();
    return WriteFileFromString(JoinPath(src, kUpdaterManifestFile),
                               std::string(buffer.GetString(), buffer.GetSize()) + "\n");
}

}  // namespace vesk::phrasio
