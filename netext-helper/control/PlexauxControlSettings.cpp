/*
 * Mirrors switches of the control preferences as notification states and folds the managed
 * preferences into the control preferences. Publishing reads the file on the caller's thread, then
 * hands plain copies to one queue, where setState compares and posts. The merge works on the file
 * alone, under the preferences lock, and publishes nothing itself. Array values go through
 * mergeSettingArray, which adds to what is stored instead of replacing it.
 */
#include "PlexauxControlSettings.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "PlexauxInitCommandSteps.h"
#include "PlexauxQueueAttributes.h"
#include "confora/YCPreferences.h"
#include "fundra/FKProcessShared.h"
#include "plexon/PXLog.h"
#include "system/Notify.h"

namespace {

constexpr const char* kDisableRestrictionsKey = "DisableRestrictions";
constexpr const char* kDisableNexusKey = "DisableNexus";
constexpr const char* kFallbackDefaultKey = "FallbackDefault";
constexpr const char* kDisableRestrictionsNotification = "com.korvane.plexon.disable-restrictions";
constexpr const char* kDisableNexusNotification = "com.korvane.plexon.disable-nexus";
constexpr const char* kFallbackDefaultNotification = "com.korvane.plexon.fallback-default";
constexpr const char* kManagedClient = "Plexaux managed preferences";

const dispatch_queue_t& notificationQueue() {
    static FKNoDestroy<dispatch_queue_t> queue(
        dispatch_queue_create("PlexauxServerNotificationQueue", PlexauxPoolPerWorkItem()));
    return queue.get();
}

// Sets one state; an unchanged state is neither set nor posted.
void setState(const char* name, uint64_t value) {
    dispatch_assert_queue(notificationQueue());
    int token = 0;
    if (notify_register_check(name, &token) != NOTIFY_STATUS_OK) return;
    uint64_t current = 0;
    // A state that can't be read counts as different, so it is set again. The post follows a
    // successful set, so a process woken by it can already read the new value.
    if (notify_get_state(token, &current) != NOTIFY_STATUS_OK || current != value) {
        if (notify_set_state(token, value) == NOTIFY_STATUS_OK) notify_post(name);
    }
    // Each call registers its own token, so it has to be given back here or tokens would pile up.
    notify_cancel(token);
}

bool isTrue(const FKValue& v) {
    return v.asBool().value_or(false);
}

// A number that converts to a 32-bit signed integer.
std::optional<int32_t> int32Of(const FKValue& v) {
    if (!v.isNumber() || v.isNull()) return std::nullopt;
    if (auto b = v.asBool()) return int32_t(*b);
    if (auto i = v.asInt64()) {
        // Numbers out of range are refused rather than wrapped: 2147483648 gives nothing, not
        // -2147483648.
        if (*i < INT32_MIN || *i > INT32_MAX) return std::nullopt;
        return int32_t(*i);
    }
    if (auto u = v.asUInt64()) {
        if (*u > uint64_t(INT32_MAX)) return std::nullopt;
        return int32_t(*u);
    }
    double d = v.doubleValue();
    // The negated range test also refuses NaN, which fails both comparisons and must not reach the
    // cast. A double that passes is cut toward zero, so 2.9 gives 2.
    if (!(d >= INT32_MIN && d <= INT32_MAX)) return std::nullopt;
    return int32_t(d);
}

}  // namespace

FKValue mergeSettingArray(const FKValue& current, const FKValue& incoming) {
    const FKArray* stored = current.asArray();
    const FKArray* added = incoming.asArray();
    if (!stored || stored->empty() || !added) return incoming;
    FKArray merged = *stored;
    // The search covers merged as it grows, so repeats within incoming are dropped too: stored [a,
    // b] with incoming [b, c, c] gives [a, b, c]. Repeats already stored stay.
    for (const FKValue& v : *added)
        if (std::find(merged.begin(), merged.end(), v) == merged.end()) merged.push_back(v);
    return FKValue(std::move(merged));
}

void publishControlSettings() {
    // These defaults stand when the preferences can't be opened: both switches are then published
    // as 0.
    bool disableRestrictions = false, disableNexus = false;
    std::optional<int32_t> fallback;
    if (YCPreferencesRef prefs =
            YCPreferencesCreate(kControlSettingsClient, kControlSettingsPath)) {
        disableRestrictions = isTrue(YCPreferencesGetValue(prefs, kDisableRestrictionsKey));
        disableNexus = isTrue(YCPreferencesGetValue(prefs, kDisableNexusKey));
        fallback = int32Of(YCPreferencesGetValue(prefs, kFallbackDefaultKey));
    }
    // A missing or unconvertible fallback leaves the last published state alone, unlike the
    // switches, which fall back to 0. A fallback of -1 is published with all 64 bits set.
    dispatch_async(notificationQueue(), [disableRestrictions, disableNexus, fallback] {
        setState(kDisableRestrictionsNotification, disableRestrictions ? 1 : 0);
        setState(kDisableNexusNotification, disableNexus ? 1 : 0);
        // Sign-extended into the 64-bit state.
        if (fallback) setState(kFallbackDefaultNotification, uint64_t(int64_t(*fallback)));
    });
}

void mergeManagedPreferences(bool keepAbsent) {
    YCPreferencesRef managed = YCPreferencesCreate(kManagedClient, kManagedControlSettingsPath);
    YCPreferencesRef control = YCPreferencesCreate(kControlSettingsClient, kControlSettingsPath);
    if (!managed || !control) return;
    // Held from before the stored values are read until after the commit, so that another writer
    // taking the same lock can't change the array between reading and saving it.
    if (!YCPreferencesLock(control, true)) {
        os_log_error(px_log_obj(), "[Managed] Failed to lock YCPreferences for %s: %@",
                     kControlSettingsPath, YCCopyLastError());
        return;
    }
    for (const char* key : {kDisableRestrictionsKey, kCriticalDomainsKey, kFallbackDefaultKey}) {
        FKValue value = YCPreferencesGetValue(managed, key);
        // The critical domains only grow here: control [x] with managed [y] gives [x, y], and a
        // later empty or absent managed array leaves both in place, whatever keepAbsent says.
        if (std::string_view(key) == kCriticalDomainsKey) {
            if (value.isArray() && value.count() > 0) {
                FKValue merged = mergeSettingArray(YCPreferencesGetValue(control, key), value);
                YCPreferencesSetValue(control, key, merged);
                os_log(px_log_obj(), "[Managed] setting %@ to %@", std::string(key), merged);
            }
        } else if (!value.isNone()) {
            YCPreferencesSetValue(control, key, value);
        } else if (!keepAbsent) {
            YCPreferencesRemoveValue(control, key);
        }
    }
    // A failed commit is only logged, so that control still reaches the unlock below.
    if (!YCPreferencesCommitChanges(control))
        os_log_error(px_log_obj(), "[Managed] Failed to save the control settings: %s",
                     YCErrorString(YCError()));
    if (!YCPreferencesUnlock(control))
        os_log_error(px_log_obj(), "[Managed] Failed to unlock preferences for %s: %@",
                     kControlSettingsPath, YCCopyLastError());
}

void PlexauxControlSettingsDrainForTesting() {
    dispatch_sync(notificationQueue(), [] {});
}
