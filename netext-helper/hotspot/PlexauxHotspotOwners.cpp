/*
 * Takes one app's bundle identifier out of the owners list kept in a preferences file. It loads
 * the array, rebuilds it without the identifier, then sets and commits it in that order; the
 * commit is tried only when the set worked.
 */
#include "PlexauxHotspotOwners.h"

#include <algorithm>

#include "confora/YCPreferences.h"
#include "plexon/PXLog.h"

namespace {
constexpr const char* kBundleIDsKey = "bundle-ids";
const std::string kClassName = "PlexauxHotspotConfigurationManager";
}  // namespace

// The Wi-Fi manager's removal of an app's networks joins here with the Wi-Fi framework; until
// then the owners file alone is kept.
void removeHotspotNetworksForBundle(const std::string& bundleID) {
    YCPreferencesRef prefs = YCPreferencesCreate("plexaux", kHotspotOwnersPath);
    if (!prefs) {
        os_log_error(px_log_obj(), "%@ failed to create hotspot configuration preference file.",
                     kClassName);
        return;
    }
    FKValue owners = YCPreferencesGetValue(prefs, kBundleIDsKey);
    const FKArray* list = owners.asArray();
    // A missing or non-array value counts as an empty list. An app that isn't listed ends the job
    // here, so the file isn't rewritten for nothing.
    if (!list || std::find(list->begin(), list->end(), FKValue(bundleID)) == list->end()) return;
    FKArray kept;
    // Drops each copy of the identifier: [A, B, A] without A becomes [B].
    for (const FKValue& v : *list)
        if (v != FKValue(bundleID)) kept.push_back(v);
    if (!YCPreferencesSetValue(prefs, kBundleIDsKey, FKValue(std::move(kept))))
        os_log_error(px_log_obj(), "%@ YCPreferencesSetValue failed: %s", kClassName,
                     YCErrorString(YCError()));
    else if (!YCPreferencesCommitChanges(prefs))
        os_log_error(px_log_obj(), "%@ YCPreferencesCommitChanges failed: %s", kClassName,
                     YCErrorString(YCError()));
    os_log_error(px_log_obj(),
                 "%@ failed to get WiFiManager client, unable to remove networks matching bundle "
                 "identifier [%@]",
                 kClassName, bundleID);
}
