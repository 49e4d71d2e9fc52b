/*
 * Reads and writes the small JSON file that ties a template directory to its delivered updates,
 * and picks the directory to load templates from. GetUpdatedTemplateDir expands the path, reads
 * the configuration and moves on to the update folder when the version passes the id check and the
 * folder exists. Reader and writer share the three key names, so a key changed in one must change
 * in the other.
 */
#include "phrasio/AssetDeliveryConfig.h"

#include "phrasio/Files.h"
#include "phrasio/Paths.h"
#include "phrasio/RapidJson.h"
#include "phrasio/TemplateTree.h"

namespace vesk::phrasio {

namespace {

constexpr uint64_t kMaxConfigSize = 64 * 1024;

// A missing key and a value that is not a string both give an empty text, so one odd member does
// not make the whole file unreadable.
std::string Member(const JsonDocument& document, const char* key) {
    auto it = document.FindMember(key);
    if (it == document.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

// The outputs stay as they were when the file cannot be read or parsed, but are overwritten when
// just the distribution is missing. Callers must test the result before using them.
bool ReadAssetDeliveryConfig(const std::string& dir, std::string& distribution,
                             std::string& version, std::string& minimumVersion) {
    std::string text;
    if (!ReadFileToString(JoinPath(dir, kAssetDeliveryConfigFile), text, kMaxConfigSize))
        return false;
    JsonDocument document;
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject()) return false;
    distribution = Member(document, "distribution");
    version = Member(document, "version");
    minimumVersion = Member(document, "minimumDifferentialUpdateVersion");
    return !distribution.empty();
}

bool WriteAssetDeliveryConfig(const std::string& dir, const std::string& distribution,
                              const std::string& version, const std::string& minimumVersion) {
    if (distribution.empty() || !DirExists(dir)) return false;
    JsonStringBuffer buffer;
    JsonPrettyWriter<JsonStringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    writer.Key("distribution");
    writer.String(distribution.c_str(), static_cast<rapidjson::SizeType>(distribution.size()));
    if (!version.empty()) {
        writer.Key("version");
        writer.String(version.c_str(), static_cast<rapidjson::SizeType>(version.size()));
    }
    if (!minimumVersion.empty()) {
        writer.Key("minimumDifferentialUpdateVersion");
        writer.String(minimumVersion.c_str(),
                      static_cast<rapidjson::SizeType>(minimumVersion.size()));
    }
    writer.EndObject();
    return WriteFileFromString(JoinPath(dir, kAssetDeliveryConfigFile),
                               std::string(buffer.GetString(), buffer.GetSize()) + "\n");
}

std::string GetUpdatedTemplateDir(const std::string& dir) {
    const std::string expanded = ExpandPath(dir);
    std::string distribution;
    std::string version;
    std::string minimumVersion;
    // The version names a directory only when it could be a file name.
    if (ReadAssetDeliveryConfig(expanded, distribution, version, minimumVersion) &&
        IsValidTemplateId(version)) {
        // With "/t" as the expanded directory and "7" as the version, this looks for
        // "/t/Updates/7".
        std::string updated = JoinPath(JoinPath(expanded, kAssetDeliveryUpdatesDir), version);
        if (DirExists(updated)) return updated;
    }
    return expanded;
}

}  // namespace vesk::phrasio
