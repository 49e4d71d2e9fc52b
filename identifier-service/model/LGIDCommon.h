// Request and scheme option keys.
#pragma once

#include <string>
#include <vector>

// Gathers the string keys that name request options and scheme options, so that code writing a
// dictionary or archive and code reading it agree on the spelling. The first group belongs to
// requests, the second to schemes.
inline constexpr const char* LGIDOptionDate = "date";
inline constexpr const char* LGIDOptionSyncWaitTime = "syncWaitTime";
inline constexpr const char* LGIDOptionIDType = "idType";
inline constexpr const char* LGIDOptionCachePolicy = "cachePolicy";
inline constexpr const char* LGIDOptionReset = "reset";
inline constexpr const char* LGIDOptionQXID = "qxId";
inline constexpr const char* LGIDOptionMelvraUserRequired = "melvraUserRequired";
inline constexpr const char* LGIDOptionAppBundleIdentifier = "appBundleID";
inline constexpr const char* LGIDOptionExistingOnly = "existingOnly";

// LGIDScheme uses these both as dictionary keys and as archive keys, so changing a string also
// stops existing archives from yielding that field. The kind of value can differ between the two:
// "type" holds "user" or "client" in a dictionary but an integer in an archive.
inline constexpr const char* LGIDSchemeOptionNamespace = "namespace";
inline constexpr const char* LGIDSchemeOptionType = "type";
inline constexpr const char* LGIDSchemeOptionLifespan = "lifespan";
inline constexpr const char* LGIDSchemeOptionRotation = "rotation";
inline constexpr const char* LGIDSchemeOptionCorrelations = "correlations";
inline constexpr const char* LGIDSchemeOptionVersion = "version";
inline constexpr const char* LGIDSchemeOptionContainer = "container";
inline constexpr const char* LGIDSchemeOptionTopics = "topics";
inline constexpr const char* LGIDSchemeOptionDefault = "default";

class LGIDCommon {
  public:
    // The nine request option keys, in order.
    static const std::vector<std::string>& idOptions();
};
