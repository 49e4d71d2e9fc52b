/*
 * Stores registrations and waiting messages as files that several processes can use without a
 * common lock. Writers put whole files in place atomically, and message names start with the time,
 * so sorting the names gives their age. Readers bound the size, decode, and skip what is
 * malformed. A message belongs to the caller whose unlink succeeds, which is how two connections
 * of one device avoid handing it over twice.
 */
#include "korvanepushservice/KPNSpool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "cirrak/config/CRDeviceConfiguration.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKPropertyListSerialization.h"
#include "system/Clock.h"

namespace {

constexpr size_t kMaxTopicBytes = 512;
constexpr size_t kMaxRegistrations = 4096;
constexpr size_t kMaxTopics = 256;

bool makeDir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    ::chmod(path.c_str(), 0700);
    // Judged by the directory being there at the end, since create_directories also returns false
    // for one that already exists.
    return std::filesystem::is_directory(path, ec);
}

// Gives the matching names sorted, or none when the directory cannot be opened. The limit counts
// names as they are read, before the sort. Names starting with a dot are skipped, and a name must
// be longer than the suffix.
std::vector<std::string> listFiles(const std::string& dir, const std::string& suffix,
                                   size_t limit) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        names.push_back(name);
        if (names.size() >= limit) break;
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The account and environment are required. Topics and token may be absent and then stay empty; a
// topic that is no string or is longer than 512 bytes is left out without failing the rest. The
// token's length is not checked here; KPNConnection does that.
std::optional<KPNRegistration> decodeRegistration(const FKData& data, const std::string& device) {
    FKPropertyListLimits limits;
    limits.maxBytes = KPNSpool::kMaxMessageBytes;
    limits.maxDepth = 4;
    FKValue v = FKPropertyListSerialization::propertyListWithData(data, nullptr, nullptr, limits);
    if (!v.isDictionary()) return std::nullopt;
    KPNRegistration r;
    r.device = device;
    FKValue accountValue = v.objectForKey("account"), envValue = v.objectForKey("environment");
    const std::string* account = accountValue.asString();
    const std::string* env = envValue.asString();
    if (!account || !env) return std::nullopt;
    r.account = *account;
    r.environment = *env;
    FKValue topicsValue = v.objectForKey("topics");
    if (const FKArray* topics = topicsValue.asArray()) {
        for (const FKValue& t : *topics) {
            if (const std::string* s = t.asString(); s && s->size() <= kMaxTopicBytes)
                r.topics.push_back(*s);
            if (r.topics.size() >= kMaxTopics) break;
        }
    }
    FKValue tokenValue = v.objectForKey("token");
    if (const FKData* token = tokenValue.asData()) r.publicToken = *token;
    return r;
}

}  // namespace

KPNSpool KPNSpool::forCloudFile(const std::string& cloudFile) {
    return KPNSpool(cloudFile + ".d/push");
}

bool KPNSpool::registerDevice(const KPNRegistration& r) const {
    // The device name becomes a file name, so it is checked before a path is built from it. An
    // existing registration of the same device is replaced.
    if (!CRIsValidPathComponent(r.device)) return false;
    if (!makeDir(dir_ + "/devices")) return false;
    FKArray topics;
    for (const auto& t : r.topics) topics.emplace_back(t);
    FKDictionary d{{"account", FKValue(r.account)},
                   {"environment", FKValue(r.environment)},
                   {"topics", FKValue(std::move(topics))},
                   {"token", FKValue(r.publicToken)}};
    auto data = FKPropertyListSerialization::dataWithPropertyList(FKValue(std::move(d)),
                                                                  FKPropertyListFormat::Binary);
    if (!data) return false;
    return FKWriteFileAtomically(dir_ + "/devices/" + r.device + ".plist", *data, 0600);
}

std::optional<KPNRegistration> KPNSpool::registration(const std::string& device) const {
    if (!CRIsValidPathComponent(device)) return std::nullopt;
    auto data = FKReadFile(dir_ + "/devices/" + device + ".plist", kMaxMessageBytes);
    if (!data) return std::nullopt;
    return decodeRegistration(*data, device);
}

std::vector<KPNRegistration> KPNSpool::registrations() const {
    std::vector<KPNRegistration> out;
    for (const std::string& name : listFiles(dir_ + "/devices", ".plist", kMaxRegistrations)) {
        // Cuts off the 6 characters of ".plist": "tv-1.plist" has 10, which leaves "tv-1". A
        // registration that cannot be read or decoded is left out of the list.
        std::string device = name.substr(0, name.size() - 6);
        if (auto r = registration(device)) out.push_back(std::move(*r));
    }
    return out;
}

std::string KPNSpool::spoolDirectory(const std::string& device) const {
    return dir_ + "/spool/" + device;
}

// Empty data means that the message could not be encoded; deliver refuses it.
FKData KPNSpool::encode(const KPNSpoolMessage& message) {
    FKDictionary d{{"topic", FKValue(message.topic)}, {"userInfo", FKValue(message.userInfo)}};
    auto data = FKPropertyListSerialization::dataWithPropertyList(FKValue(std::move(d)),
                                                                  FKPropertyListFormat::Binary);
    return data ? *data : FKData{};
}

// The size is checked before parsing, and the limits bound nesting and element count during it.
// The topic must be a string of at most 512 bytes, which may be empty, and userInfo must be a
// dictionary.
std::optional<KPNSpoolMessage> KPNSpool::decode(const FKData& data) {
    if (data.size() > kMaxMessageBytes) return std::nullopt;
    FKPropertyListLimits limits;
    limits.maxBytes = kMaxMessageBytes;
    limits.maxDepth = 16;
    limits.maxElements = 4096;
    FKValue v = FKPropertyListSerialization::propertyListWithData(data, nullptr, nullptr, limits);
    FKValue topicValue = v.objectForKey("topic"), infoValue = v.objectForKey("userInfo");
    const std::string* topic = topicValue.asString();
    const FKDictionary* info = infoValue.asDictionary();
    if (!topic || !info || topic->size() > kMaxTopicBytes) return std::nullopt;
    return KPNSpoolMessage{*topic, *info};
}

bool KPNSpool::deliver(const std::string& device, const KPNSpoolMessage& message) const {
    if (!CRIsValidPathComponent(device)) return false;
    std::string dir = spoolDirectory(device);
    if (!makeDir(dir)) return false;
    FKData data = encode(message);
    // Readers accept no more than kMaxMessageBytes, so a larger message is refused here, where the
    // sender still learns of it.
    if (data.empty() || data.size() > kMaxMessageBytes) return false;
    static std::atomic<uint32_t> counter{0};
    char name[96];
    // The time is in microseconds, padded to 20 digits so that text order is time order: 1.5
    // seconds gives 1500000, written as "00000000000001500000". The process number and the counter
    // keep names apart when two messages share a microsecond. The whole name takes 40 characters.
    std::snprintf(name, sizeof name, "%020llu-%06d-%08x.msg",
                  static_cast<unsigned long long>(SystemClock::unixTime() * 1e6),
                  static_cast<int>(::getpid() % 1000000), counter.fetch_add(1));
    if (!FKWriteFileAtomically(dir + "/" + name, data, 0600)) return false;
    // Keep the spool bounded: drop the oldest messages beyond the limit.
    auto names = listFiles(dir, ".msg", 1u << 16);
    // With 66 names, i = 0 and i = 1 pass the test, so the two oldest go and 64 stay. The sum on
    // the left avoids names.size() - 64, which would wrap round for a shorter list.
    for (size_t i = 0; i + kMaxSpooledMessages < names.size(); ++i)
        ::unlink((dir + "/" + names[i]).c_str());
    return true;
}

std::vector<KPNSpoolMessage> KPNSpool::takeMessages(const std::string& device) const {
    std::vector<KPNSpoolMessage> out;
    if (!CRIsValidPathComponent(device)) return out;
    std::string dir = spoolDirectory(device);
    for (const std::string& name : listFiles(dir, ".msg", 1u << 16)) {
        std::string path = dir + "/" + name;
        auto data = FKReadFile(path, kMaxMessageBytes);
        // Read first, since the path is gone after the unlink. The file is removed even when it
        // could not be read or decoded, so a bad message does not come back at each drain.
        bool removed = ::unlink(path.c_str()) == 0;
        if (!removed) continue;  // another connection of the device took it
        if (!data) continue;
        if (auto m = decode(*data)) out.push_back(std::move(*m));
    }
    return out;
}
