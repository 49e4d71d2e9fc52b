// The merged tracker domain list: the web tracker list, the installed app list and the test
// lists, converted to ASCII names, with the trie file that clients map and its notification.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plexon/PXTrie.h"
#include "relm/relm.h"

inline constexpr const char* kTrackerInfoPath = "/private/var/db/com.korvane.plexon.tracker-info";
inline constexpr const char* kTrackerInfoTempPath =
    "/private/var/db/com.korvane.plexon.tracker-info.temp";
inline constexpr const char* kTrackerInfoReadyNotification =
    "com.korvane.plexaux.tracker-info-ready";

// Source bits of a working-list entry.
inline constexpr uint64_t kTrackerSourceWeb = 1u << 0;
inline constexpr uint64_t kTrackerSourceApp = 1u << 1;

// One domain of a build's working list.
struct TrackerWorkingEntry {
    std::string owner;
    uint64_t source = 0;
    bool hasCanBlockRequest = false;
    bool canBlockRequest = false;
};
using TrackerWorkingList = std::unordered_map<std::string, TrackerWorkingEntry>;

// What TrackerListState holds between builds; the relm values are never changed once installed.
struct TrackerListSnapshot {
    relm_object_t domainDictionary;  // null until the first build by a request
    relm_object_t domainArray;
    int64_t uniquePrefixCount = 0;
    int64_t totalByteCount = 0;
    double listTimestamp = 0;
};

// fetchTrackerDomainList:isInit: builds the list from its sources (testDomains: an array of
// strings that replaces the state, or null) and writes the trie file when it is out of date.
// Builds never overlap: one waits for the other.
void fetchTrackerDomainList(const relm_object_t& testDomains, bool isInit);
// The state under TrackerListLock.
TrackerListSnapshot trackerListSnapshot();
// Whether a list exists (read without the lock).
bool trackerListExists();

// The conversion and figures of a build: every domain of the working list under its ASCII name
// (names that cannot be converted, or are empty or longer than 253 bytes, are left out), the sizing
// figures and the trie's entries.
struct TrackerDerivedList {
    relm_object_t domainDictionary;  // ASCII name -> entry
    relm_object_t domainArray;       // the names, lower-cased
    // The trie's entries: views of the working list's owners and of names in the working list
    // or in storage, valid while both live.
    std::vector<px_tracker_entry> entries;
    int64_t uniquePrefixCount = 0;
    int64_t totalByteCount = 0;
    std::deque<std::string> storage;  // converted and lower-cased names
};
TrackerDerivedList deriveTrackerList(const TrackerWorkingList& working);

// Merges an app tracking-domain list (JSON: domain -> {"n": owner, "s": source bits}) into the
// working list: each domain whose "s" has bit 1 sets bit 1 of an existing entry or enters with
// the owner and source. False when the text is not a JSON object of such entries.
bool mergeAppDomainData(std::string_view json, TrackerWorkingList& list);

// The number of distinct non-empty common prefixes between any two of the names (sorted, the
// common prefixes of neighbours are exactly those of all pairs); a single name is its own prefix.
int64_t uniquePrefixCount(std::vector<std::string_view> reversedNames);
// The length of a UTF-8 text in UTF-16 code units (invalid bytes count one each).
int64_t utf16Length(std::string_view text);

// Converts a name to its ASCII form with one UTS #46 converter for a whole build.
class PunycodeConverter {
  public:
    PunycodeConverter();
    ~PunycodeConverter();
    PunycodeConverter(const PunycodeConverter&) = delete;
    PunycodeConverter& operator=(const PunycodeConverter&) = delete;
    // punycodeName: the length written to out, 0 on failure (logged).
    size_t punycodeName(const char* name, size_t length, char* out, size_t capacity);

  private:
    struct UIDNA* idna_ = nullptr;
};
