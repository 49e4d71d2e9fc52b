#include "TrackerDomainList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uidna.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "PlexauxInitCommandSteps.h"
#include "credora/CRDTrackingDomainInfo.h"
#include "fundra/DeviceRoot.h"
#include "fundra/FKFileAttributes.h"
#include "fundra/FKFileManager.h"
#include "plexon/PXLog.h"
#include "plexon/PXResources.h"
#include "plexon/PXTrie.h"
#include "rapidjson/document.h"
#include "system/Dispatch.h"
#include "system/Lock.h"
#include "system/Notify.h"

namespace {

constexpr size_t kMaxAppListBytes = 64u << 20;
constexpr const char* kTestOwner = "<Test Owner>";

os_unfair_lock TrackerListLock = OS_UNFAIR_LOCK_INIT;
TrackerListSnapshot gTrackerListState;
std::atomic<bool> gListExists{false};
int gReadyToken = -1;  // touched only on the build queue

// Every build runs on this queue, so two builds never share the temporary file.
const dispatch_queue_t& buildQueue() {
    static const dispatch_queue_t queue =
        dispatch_queue_create("tracker domain list build", nullptr);
    return queue;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// mergeAppDomainFile:into:creationTime: (false after its log).
bool mergeAppDomainFile(const std::string& path, TrackerWorkingList& list, double* creationTime) {
    std::optional<FKData> data = FKReadFile(path, kMaxAppListBytes);
    if (!data || data->empty()) {
        os_log_error(px_log_obj(), "No App tracker domain file metadata or data");
        return false;
    }
    std::optional<FKDate> created = FKFileCreationDate(path);
    if (!created) {
        os_log_error(px_log_obj(), "No App tracker domain file creation date");
        return false;
    }
    if (!mergeAppDomainData(
            std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), list)) {
        os_log_error(px_log_obj(), "App tracker domain list invalid");
        return false;
    }
    *creationTime = created->timeIntervalSinceReferenceDate();
    return true;
}

void publish(double listTimestamp) {
    if (gReadyToken == -1 &&
        notify_register_check(kTrackerInfoReadyNotification, &gReadyToken) != NOTIFY_STATUS_OK) {
        gReadyToken = -1;
        os_log_error(px_log_obj(), "Failed to register for the %s notification",
                     kTrackerInfoReadyNotification);
        return;
    }
    uint64_t state = listTimestamp > 0 ? uint64_t(listTimestamp) : 0;
    uint32_t status = notify_set_state(gReadyToken, state);
    if (status == NOTIFY_STATUS_OK) {
        notify_post(kTrackerInfoReadyNotification);
        os_log(px_log_obj(), "Posted to %s", kTrackerInfoReadyNotification);
    } else {
        os_log(px_log_obj(), "Failed to set the state for the %s notification (status %d)",
               kTrackerInfoReadyNotification, int(status));
    }
}

// Steps 11 and 12: keeps a trie file whose stamp matches, else builds a new one. A build with
// test domains always rebuilds and stamps the file 0, so the next real build replaces it.
void writeTrie(const std::vector<px_tracker_entry>& entries, int64_t prefixCount, int64_t byteCount,
               double listTimestamp, bool testDomainsGiven) {
    static const char* const kFunction = "fetchTrackerDomainList";
    const std::string triePath = FKDevicePath(kTrackerInfoPath);
    const std::string tempPath = FKDevicePath(kTrackerInfoTempPath);
    uint64_t newStamp = testDomainsGiven ? 0 : (listTimestamp > 0 ? uint64_t(listTimestamp) : 0);
    uint64_t oldStamp = 0;
    {
        px_trie_t trie;
        if (px_trie_init_from_file(&trie, triePath.c_str())) {
            oldStamp = trie.timestamp;
            px_trie_free(&trie);
            if (!testDomainsGiven && oldStamp == newStamp) {
                os_log(px_log_obj(), "No need to re-build the tracker domain trie");
                return;
            }
        } else {
            os_log(px_log_obj(), "%s: failed to open mmap file %s: %s", kFunction, kTrackerInfoPath,
                   std::strerror(errno));
        }
    }

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(tempPath).parent_path(), ec);
    int fd = ::open(tempPath.c_str(),
                    O_CREAT | O_RDWR | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    os_log(px_log_obj(), "%s: Created new mmap file %s (old ts %llu new ts %llu)", kFunction,
           kTrackerInfoTempPath, (unsigned long long)oldStamp, (unsigned long long)newStamp);
    bool written =
        px_tracker_build_trie(entries, prefixCount, byteCount, fd, newStamp) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        os_log_error(px_log_obj(), "%s: failed to write %s: %s", kFunction, kTrackerInfoTempPath,
                     std::strerror(errno));
        ::unlink(tempPath.c_str());
        return;
    }
    if (::rename(tempPath.c_str(), triePath.c_str()) != 0) {
        int e = errno;
        os_log_fault(px_log_obj(), "Failed to move %s to %s: [%d] %s", kTrackerInfoTempPath,
                     kTrackerInfoPath, e, std::strerror(e));
    }
}

void build(const relm_object_t& testDomains, bool isInit) {
    bool testDomainsGiven = false;
    if (testDomains && relm_get_type(testDomains) == RELM_TYPE_ARRAY) {
        std::lock_guard<os_unfair_lock> guard(TrackerListLock);
        gTrackerListState = TrackerListSnapshot{};
        gListExists = false;
        testDomainsGiven = true;
    }
    if (gListExists.load()) return;

    TrackerWorkingList working;
    if (testDomainsGiven) {
        size_t count = relm_array_get_count(testDomains);
        for (size_t i = 0; i < count; ++i) {
            relm_object_t v = relm_array_get_value(testDomains, i);
            if (!v || relm_get_type(v) != RELM_TYPE_STRING) continue;
            working[relm_string_get_string_ptr(v)] = TrackerWorkingEntry{
                kTestOwner, kTrackerSourceWeb | kTrackerSourceApp, false, false};
        }
    }

    // The web list.
    auto records = _CRDTrackingDomainInfo::trackingDomainInfoWithDomains(nullptr);
    std::optional<FKDate> webUpdated = _CRDTrackingDomainInfo::lastDatabaseUpdate();
    if (!records || !webUpdated) {
        os_log_error(px_log_obj(), "No Web tracker domain list");
        os_log_error(px_log_obj(), "Failed to retrieve tracker domain list for Web");
        return;
    }
    double webTime = webUpdated->timeIntervalSinceReferenceDate();
    os_log(px_log_obj(), "Tracker domain info retrieved - count %lu (last update %@)",
           (unsigned long)records->size(), *webUpdated);
    bool canBlockSupported = _CRDTrackingDomainInfo::canBlockRequestSupported();
    int added = 0, skipped = 0;
    for (const auto& record : *records) {
        if (!(record->source() & kTrackerSourceWeb)) {
            ++skipped;
            continue;
        }
        auto [it, inserted] = working.try_emplace(record->domain());
        if (!inserted) {
            it->second.source |= kTrackerSourceWeb;
        } else {
            it->second.owner = record->ownerName();
            it->second.source = record->source();
            it->second.hasCanBlockRequest = true;
            it->second.canBlockRequest = canBlockSupported && record->canBlockRequest();
        }
        ++added;
    }
    os_log(px_log_obj(), "Added %d Web domains, skipped %d non-Web domains", added, skipped);

    // The installed app list, then the test app list.
    double appTime = 0, testTime = 0;
    std::optional<std::string> appPath = PXResourcesCopyAppTrackingDomainsPath();
    if (!appPath) {
        os_log(px_log_obj(), "No App tracker domain file found");
        return;
    }
    if (!mergeAppDomainFile(*appPath, working, &appTime)) {
        os_log_error(px_log_obj(), "Failed to retrieve tracker domain list for App");
        return;
    }
    std::optional<std::string> testPath = PXResourcesCopyTestAppTrackingDomainsPath();
    if (!testPath) {
        os_log_error(px_log_obj(), "No Test App tracker domain file found");
    } else if (!mergeAppDomainFile(*testPath, working, &testTime)) {
        os_log_error(px_log_obj(), "Failed to retrieve tracker test domain list for App");
        return;
    }

    // ASCII names, the new dictionary and the reversed-name map.
    struct Named {
        std::string ascii;
        const std::string* original;
        const TrackerWorkingEntry* entry;
    };
    std::vector<Named> names;
    names.reserve(working.size());
    {
        PunycodeConverter converter;
        char buffer[kPXTrackerMaxDomainLength];
        for (const auto& [domain, entry] : working) {
            std::string ascii = domain;
            if (px_trie_has_high_ascii(domain.data(), domain.size())) {
                size_t n = px_tracker_validate_domain(
                    domain.data(), domain.size(), buffer, sizeof buffer,
                    [&converter](const char* name, size_t length, char* out, size_t capacity) {
                        return converter.punycodeName(name, length, out, capacity);
                    });
                if (n == 0 || n > kPXTrackerMaxDomainLength) {
                    os_log_error(px_log_obj(), "Failed to puny-code domain");
                    continue;
                }
                ascii.assign(buffer, n);
            }
            if (ascii.empty() || ascii.size() > kPXTrackerMaxDomainLength) continue;
            names.push_back({std::move(ascii), &domain, &entry});
        }
    }
    // One entry per ASCII name, the last converted one winning as in a dictionary.
    std::unordered_map<std::string, size_t> byAscii;
    byAscii.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) byAscii[names[i].ascii] = i;

    os_log(px_log_obj(), "Deriving unique prefixes for %lu tracker domains",
           (unsigned long)byAscii.size());
    std::vector<std::string> reversed;
    reversed.reserve(byAscii.size());
    int64_t totalBytes = 0;
    relm_object_t dictionary = relm_dictionary_create();
    relm_object_t array = relm_array_create();
    std::vector<px_tracker_entry> entries;
    entries.reserve(byAscii.size());
    std::unordered_set<std::string> arrayNames;
    for (const auto& [ascii, index] : byAscii) {
        const Named& n = names[index];
        auto owned = working.find(ascii);
        totalBytes += (owned != working.end() ? utf16Length(owned->second.owner) : 0) +
                      2 * int64_t(ascii.size()) + 2;
        reversed.emplace_back(ascii.rbegin(), ascii.rend());

        relm_object_t e = relm_dictionary_create();
        relm_dictionary_set_string(e, "owner", n.entry->owner.c_str());
        relm_dictionary_set_bool(e, "can-block-request", n.entry->canBlockRequest);
        if (n.entry->source & kTrackerSourceWeb) relm_dictionary_set_bool(e, "is-web-list", true);
        if (n.entry->source & kTrackerSourceApp) relm_dictionary_set_bool(e, "is-app-list", true);
        relm_dictionary_set_value(dictionary, ascii.c_str(), e);

        std::string lower = lowered(ascii);
        uint32_t flags = (n.entry->canBlockRequest ? kPXTrackerCanBlockRequest : 0) |
                         (n.entry->source & kTrackerSourceWeb ? kPXTrackerWebList : 0) |
                         (n.entry->source & kTrackerSourceApp ? kPXTrackerAppList : 0);
        if (arrayNames.insert(lower).second) {
            relm_array_append_value(array, relm_string_create(lower.c_str()));
            entries.push_back({lower, n.entry->owner, flags});
        }
    }
    std::vector<std::string_view> views(reversed.begin(), reversed.end());
    int64_t prefixCount = uniquePrefixCount(std::move(views));
    os_log(px_log_obj(), "Derived %lu unique prefixes for %lu tracker domains",
           (unsigned long)prefixCount, (unsigned long)byAscii.size());

    double listTimestamp = webTime > appTime ? webTime : std::max(appTime, testTime);
    {
        std::lock_guard<os_unfair_lock> guard(TrackerListLock);
        if (!isInit) {
            gTrackerListState.domainDictionary = dictionary;
            gTrackerListState.domainArray = array;
            gTrackerListState.uniquePrefixCount = prefixCount;
            gTrackerListState.totalByteCount = totalBytes;
            gListExists = true;
        }
        gTrackerListState.listTimestamp = listTimestamp;
    }

    writeTrie(entries, prefixCount, totalBytes, listTimestamp, testDomainsGiven);
    publish(listTimestamp);
}

}  // namespace

void fetchTrackerDomainList(const relm_object_t& testDomains, bool isInit) {
    dispatch_sync(buildQueue(), [&] { build(testDomains, isInit); });
}

TrackerListSnapshot trackerListSnapshot() {
    std::lock_guard<os_unfair_lock> guard(TrackerListLock);
    return gTrackerListState;
}

bool trackerListExists() {
    return gListExists.load();
}

bool mergeAppDomainData(std::string_view json, TrackerWorkingList& list) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseStopWhenDoneFlag>(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) return false;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        const rapidjson::Value& info = it->value;
        if (!info.IsObject()) return false;
        auto n = info.FindMember("n");
        auto s = info.FindMember("s");
        if (s == info.MemberEnd() || !s->value.IsNumber()) return false;
        if (n != info.MemberEnd() && !n->value.IsString()) return false;
        double sv = s->value.GetDouble();
        uint64_t source = s->value.IsUint64()                        ? s->value.GetUint64()
                          : (sv >= 0 && sv < 18446744073709551616.0) ? uint64_t(sv)
                                                                     : 0;
        if (!(source & kTrackerSourceApp)) continue;
        std::string domain(it->name.GetString(), it->name.GetStringLength());
        auto [entry, inserted] = list.try_emplace(std::move(domain));
        if (!inserted) {
            entry->second.source |= kTrackerSourceApp;
        } else {
            if (n != info.MemberEnd())
                entry->second.owner.assign(n->value.GetString(), n->value.GetStringLength());
            entry->second.source = source;
        }
    }
    return true;
}

int64_t uniquePrefixCount(std::vector<std::string_view> names) {
    if (names.size() == 1) return names.front().empty() ? 0 : 1;
    std::sort(names.begin(), names.end());
    std::vector<std::string_view> prefixes;
    prefixes.reserve(names.size());
    for (size_t i = 1; i < names.size(); ++i) {
        std::string_view a = names[i - 1], b = names[i];
        size_t n =
            std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
            a.begin();
        if (n > 0) prefixes.push_back(a.substr(0, n));
    }
    std::sort(prefixes.begin(), prefixes.end());
    return int64_t(std::unique(prefixes.begin(), prefixes.end()) - prefixes.begin());
}

int64_t utf16Length(std::string_view text) {
    int64_t units = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 1;
        if (i + len > text.size()) len = 1;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

PunycodeConverter::PunycodeConverter() {
    UErrorCode error = U_ZERO_ERROR;
    idna_ = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_NONTRANSITIONAL_TO_UNICODE, &error);
    if (U_FAILURE(error)) idna_ = nullptr;
}

PunycodeConverter::~PunycodeConverter() {
    if (idna_) uidna_close(idna_);
}

size_t PunycodeConverter::punycodeName(const char* name, size_t length, char* out,
                                       size_t capacity) {
    std::string text(name, length);
    if (!idna_ || length > INT32_MAX || capacity > INT32_MAX) {
        os_log_error(px_log_obj(),
                     "Failed to punycode label - uidna_nameToASCII_UTF8(%s) failed errorCode %d",
                     text, int(U_INTERNAL_PROGRAM_ERROR));
        return 0;
    }
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n =
        uidna_nameToASCII_UTF8(idna_, name, int32_t(length), out, int32_t(capacity), &info, &error);
    if (U_FAILURE(error)) {
        os_log_error(px_log_obj(),
                     "Failed to punycode label - uidna_nameToASCII_UTF8(%s) failed errorCode %d",
                     text, int(error));
        return 0;
    }
    if (info.errors != 0) {
        os_log_error(px_log_obj(),
                     "Failed to punycode label - uidna_nameToASCII_UTF8(%s) failed info.errors "
                     "0x%08X",
                     text, unsigned(info.errors));
        return 0;
    }
    return n > 0 ? size_t(n) : 0;
}
