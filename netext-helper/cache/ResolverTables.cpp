/*
 * Answers exact, case-sensitive lookups in small constant tables and tests the characters of
 * names. The tables are scanned from the front and never change, so the lookups keep no state and
 * need no setup or locking. A path or alias comes back as a pointer into its table, valid for the
 * life of the program, and null means not listed. Aliases are resolved one step per call, so a
 * caller that wants the end of a chain must repeat the lookup until it gets null.
 */
#include "ResolverTables.h"

#include <algorithm>
#include <map>
#include <string>

namespace {

// Serves both string tables: in the alias table the second field holds another identifier, not a
// path.
struct PathEntry {
    std::string_view identifier;
    std::string_view path;
};

// The programs of this suite and the platform programs they run beside, by program name and by
// reverse-DNS identifier.
constexpr PathEntry kExecutablePaths[] = {
    {"Appstager", "/usr/libexec/Appstager"},
    {"Privgate", "/usr/libexec/Privgate"},
    {"Tactora", "/usr/libexec/Tactora"},
    {"Tallyid", "/usr/libexec/Tallyid"},
    {"com.korvane.Appstager", "/usr/libexec/Appstager"},
    {"com.korvane.Padlink.padlinkd", "/usr/libexec/padlinkd"},
    {"com.korvane.Privora.Privgate", "/usr/libexec/Privgate"},
    {"com.korvane.Tactora", "/usr/libexec/Tactora"},
    {"com.korvane.Tallyid", "/usr/libexec/Tallyid"},
    {"com.korvane.glimorad", "/usr/libexec/glimorad"},
    {"com.korvane.heraldad", "/usr/libexec/heraldad"},
    {"com.korvane.plavorad", "/usr/libexec/plavorad"},
    {"com.korvane.plexaux", "/usr/libexec/plexaux"},
    {"com.korvane.provisad", "/usr/libexec/provisad"},
    {"com.korvane.purgard", "/usr/libexec/purgard"},
    {"com.korvane.relmctl", "/usr/bin/relmctl"},
    {"com.korvane.spawnerd", "/sbin/spawnerd"},
    {"com.korvane.tmplforge", "/usr/local/bin/tmplforge"},
    {"glimorad", "/usr/libexec/glimorad"},
    {"heraldad", "/usr/libexec/heraldad"},
    {"padlinkd", "/usr/libexec/padlinkd"},
    {"plavorad", "/usr/libexec/plavorad"},
    {"plexaux", "/usr/libexec/plexaux"},
    {"provisad", "/usr/libexec/provisad"},
    {"purgard", "/usr/libexec/purgard"},
    {"relmctl", "/usr/bin/relmctl"},
    {"spawnctl", "/usr/bin/spawnctl"},
    {"spawnerd", "/sbin/spawnerd"},
    {"tmplforge", "/usr/local/bin/tmplforge"},
};

constexpr PathEntry kAliases[] = {
    {"com.korvane.Heraldix", "com.korvane.heraldad"},
    {"com.korvane.Ambiorex", "com.korvane.heraldad"},
    {"com.korvane.Domvarprobe", "com.korvane.plexaux"},
    {"com.korvane.Prefroute", "com.korvane.heraldad"},
    {"com.korvane.provisa.test", "com.korvane.provisad"},
    {"com.korvane.plavora.test", "com.korvane.plavorad"},
    {"com.korvane.purge-tool", "com.korvane.purgard"},
    {"com.korvane.webapp", "com.korvane.plumra"},
    // The test tools stand for one another in a chain ending at relmctl (eleven steps).
    {"com.korvane.test-tool.1", "com.korvane.test-tool.2"},
    {"com.korvane.test-tool.2", "com.korvane.test-tool.3"},
    {"com.korvane.test-tool.3", "com.korvane.test-tool.4"},
    {"com.korvane.test-tool.4", "com.korvane.test-tool.5"},
    {"com.korvane.test-tool.5", "com.korvane.test-tool.6"},
    {"com.korvane.test-tool.6", "com.korvane.test-tool.7"},
    {"com.korvane.test-tool.7", "com.korvane.test-tool.8"},
    {"com.korvane.test-tool.8", "com.korvane.test-tool.9"},
    {"com.korvane.test-tool.9", "com.korvane.test-tool.10"},
    {"com.korvane.test-tool.10", "com.korvane.test-tool.11"},
    {"com.korvane.test-tool.11", "relmctl"},
};

// The data-usage services have fixed UUIDs: one base, numbered in its last byte.
constexpr FKUUID::Bytes kDataUsageBaseUUID = {0x6e, 0x1a, 0x5c, 0x02, 0x3b, 0x51, 0x4f, 0x1e,
                                              0x9a, 0x0c, 0x11, 0x27, 0x4d, 0x80, 0x01, 0x00};

struct DataUsageEntry {
    std::string_view identifier;
    uint8_t number;
};

constexpr DataUsageEntry kDataUsage[] = {
    {"com.korvane.datausage.mailaccounts", 1}, {"com.korvane.datausage.mms", 2},
    {"com.korvane.datausage.ims", 3},          {"com.korvane.datausage.mediasync", 4},
    {"com.korvane.datausage.cloudrestore", 5}, {"com.korvane.datausage.filesharing", 6},
};

// Taking the array by reference lets N follow the table, so adding a row needs no other change.
// The first equal row wins.
template <size_t N>
const std::string_view* lookup(const PathEntry (&table)[N], std::string_view identifier) {
    for (const PathEntry& e : table)
        if (e.identifier == identifier) return &e.path;
    return nullptr;
}

// The empty string is refused explicitly, because all_of is true for an empty range.
bool allOf(std::string_view s, std::string_view alphabet) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
        return alphabet.find(c) != std::string_view::npos;
    });
}

}  // namespace

const std::string_view* ExecutablePathTableLookup(std::string_view identifier) {
    return lookup(kExecutablePaths, identifier);
}

// "com.korvane.test-tool.11" gives "relmctl". That name is no alias itself, so the next call gives
// null, and the path table then yields "/usr/bin/relmctl".
const std::string_view* IdentifierAliasTableLookup(std::string_view identifier) {
    return lookup(kAliases, identifier);
}

std::optional<FKUUID> DataUsageUUIDTableLookup(std::string_view identifier) {
    for (const DataUsageEntry& e : kDataUsage) {
        if (e.identifier != identifier) continue;
        FKUUID::Bytes bytes = kDataUsageBaseUUID;
        // The number takes the place of the base's final 0x00: "com.korvane.datausage.mms" has
        // number 2, so its UUID ends in 0x01, 0x02.
        bytes.back() = e.number;
        return FKUUID(bytes);
    }
    return std::nullopt;
}

// Neither '/' nor '.' is in the alphabet, so an accepted name is a single path component:
// "relmctl" passes, while "../relmctl" and "com.korvane.relmctl" fail.
bool IsProgramName(std::string_view name) {
    return allOf(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_-+");
}

bool HasTeamPrefix(std::string_view identifier) {
    // Twelve is ten prefix characters, the dot and at least one character after it: "ABCDEFGHIJ.x"
    // passes and "ABCDEFGHIJ." does not. The size test comes first to keep index 10 in range.
    return identifier.size() >= 12 && identifier[10] == '.' &&
           allOf(identifier.substr(0, 10), "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
}
