// The fixed tables of the application UUID resolver: this suite's own programs and services.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "fundra/FKUUID.h"

// Identifier (program name or reverse-DNS identifier) -> absolute executable path.
const std::string_view* ExecutablePathTableLookup(std::string_view identifier);
// Identifier -> the identifier of the program it stands for.
const std::string_view* IdentifierAliasTableLookup(std::string_view identifier);
// The fixed UUID of a data-usage service without an executable of its own, or nothing.
std::optional<FKUUID> DataUsageUUIDTableLookup(std::string_view identifier);

// Characters of a name that may be looked up in the standard program directories.
bool IsProgramName(std::string_view name);
// "ABCDEFGHIJ." prefix of 10 team-prefix characters and a dot.
bool HasTeamPrefix(std::string_view identifier);
// The two quality-assurance prefixes, besides "com.automation.".
inline constexpr std::array<std::string_view, 2> kQualityAssurancePrefixes = {
    "com.korvane.qa.", "com.korvane.test-automation."};
