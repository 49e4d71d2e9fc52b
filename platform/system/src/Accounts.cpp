/*
 * Answers user and group lookups from the device root's passwd and group files first, and from the
 * system's own account functions when the root has no matching user. Each lookup reads the files
 * afresh, so edits to them show at the next call. A match in the root's passwd file is packed into
 * the caller's buffer in the manner of the POSIX reentrant calls. For group lists, that same match
 * decides which single source is used; the two are never merged.
 */
#include "system/Accounts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fundra/DeviceRoot.h"

namespace {

// std::getline reports no empty field after a final colon, so it is added by hand: "a:b:" gives
// "a", "b" and "". An empty line gives no fields.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ':')) out.push_back(field);
    if (!line.empty() && line.back() == ':') out.emplace_back();
    return out;
}

struct Account {
    std::string name, password, gecos, home, shell;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The digit test comes first because strtoul would also accept leading spaces and signs. The limit
// leaves out 4294967295, which as a 32-bit id equals -1, the customary "no id" value.
std::optional<unsigned long> number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
    errno = 0;
    unsigned long v = strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || v > 0xFFFFFFFEul) return {};
    return v;
}

// The first entry of the device root's passwd file that matches.
template <class Match>
std::optional<Account> findRootAccount(Match match) {
    std::ifstream in(FKDevicePath("/etc/passwd"));
    std::string line;
    while (std::getline(in, line)) {
        auto f = fields(line);
        // Lines with too few fields or a malformed id are skipped, so one bad line does not hide
        // the accounts after it.
        if (f.size() < 7) continue;
        auto uid = number(f[2]), gid = number(f[3]);
        if (!uid || !gid) continue;
        Account a{f[0], f[1], f[4], f[5], f[6], uid_t(*uid), gid_t(*gid)};
        if (match(a)) return a;
    }
    return {};
}

// Packs the five strings one after another into `buffer`, each with its terminating zero (hence
// the 5). Texts of 3, 1, 0, 2 and 2 bytes need 13. The entry's pointers lead into `buffer`, which
// must live as long as the entry is used. When it is too small, ERANGE comes back with a null
// result and the entry untouched, so the caller can retry with a larger one.
int fill(const Account& a, struct passwd* entry, char* buffer, size_t size,
         struct passwd** result) {
    size_t needed =
        a.name.size() + a.password.size() + a.gecos.size() + a.home.size() + a.shell.size() + 5;
    *result = nullptr;
    if (needed > size) return ERANGE;
    char* p = buffer;
    auto put = [&](const std::string& s) {
        char* start = p;
        memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
        return start;
    };
    entry->pw_name = put(a.name);
    entry->pw_passwd = put(a.password);
    entry->pw_gecos = put(a.gecos);
    entry->pw_dir = put(a.home);
    entry->pw_shell = put(a.shell);
    entry->pw_uid = a.uid;
    entry->pw_gid = a.gid;
    *result = entry;
    return 0;
}

}  // namespace

long sys_getpw_r_size_max() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no limit to report; that and other small values become 16384.
    return size < 1024 ? 16384 : size;
}

int sys_getpwnam_r(const char* name, struct passwd* entry, char* buffer, size_t size,
                   struct passwd** result) {
    if (name == nullptr) {
        *result = nullptr;
        return EINVAL;
    }
    if (auto a = findRootAccount([&](const Account& x) { return x.name == name; })) {
        // Errors are returned as well: a buffer too small for the root's entry does not fall
        // through to the system's lookup.
        return fill(*a, entry, buffer, size, result);
    }
    return ::getpwnam_r(name, entry, buffer, size, result);
}

int sys_getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                   struct passwd** result) {
    if (auto a = findRootAccount([&](const Account& x) { return x.uid == uid; })) {
        return fill(*a, entry, buffer, size, result);
    }
    return ::getpwuid_r(uid, entry, buffer, size, result);
}

int sys_getgrouplist(const char* name, gid_t group, gid_t* groups, int* count) {
    // `group` comes first in the answer even if no file lists it; `seen` keeps each id from
    // appearing twice while `found` keeps the order.
    std::vector<gid_t> found{group};
    std::set<gid_t> seen{group};
    bool rootKnows = findRootAccount([&](const Account& x) { return x.name == name; }).has_value();
    if (rootKnows) {
        std::ifstream in(FKDevicePath("/etc/group"));
        std::string line;
        while (std::getline(in, line)) {
            auto f = fields(line);
            if (f.size() < 4) continue;
            auto gid = number(f[2]);
            if (!gid) continue;
            std::istringstream members(f[3]);
            std::string member;
            while (std::getline(members, member, ',')) {
                if (member == name && seen.insert(gid_t(*gid)).second) found.push_back(gid_t(*gid));
            }
        }
    } else {
        int n = 64;
        std::vector<gid_t> system(static_cast<size_t>(n));
        // A negative answer means that 64 places were too few; the call has then put the needed
        // number in n, and the second call uses it.
        if (::getgrouplist(name, group, system.data(), &n) < 0) {
            system.resize(size_t(n));
            ::getgrouplist(name, group, system.data(), &n);
        }
        system.resize(size_t(std::max(n, 0)));
        for (gid_t g : system) {
            if (seen.insert(g).second) found.push_back(g);
        }
    }
    // The full number is reported even on failure, so the caller can grow its array: with room for
    // 2 and 3 groups found, *count becomes 3, the answer is -1 and `groups` is not written.
    int capacity = *count;
    *count = int(found.size());
    if (capacity < int(found.size())) return -1;
    std::copy(found.begin(), found.end(), groups);
    return int(found.size());
}
