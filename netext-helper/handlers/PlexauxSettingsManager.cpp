/*
 * Changes one named control setting for a client that holds the configuration entitlement. The
 * right is checked when the handler is made; each message then names a setting, a type and a
 * value. The change is made under the preferences lock, from reading the old value to the commit,
 * and the client hears of success only after the commit. Arrays are merged into the stored ones,
 * while booleans and integers replace them. A saved change to the critical domains is also
 * announced with a notification.
 */
#include "PlexauxSettingsManager.h"

#include <algorithm>

#include "PlexauxControlSettings.h"
#include "PlexauxServer.h"
#include "confora/YCPreferences.h"
#include "plexon/PXLog.h"
#include "relm/FKRelmArgumentCodec.h"
#include "system/Notify.h"

namespace {

constexpr const char* kConfigurationEntitlement = "com.korvane.private.plexon.configuration";
constexpr const char* kConfigurationChangedNotification = "com.korvane.pxconfigurationchanged";
constexpr size_t kMaxNameBytes = 256;
constexpr size_t kMaxArrayElements = 4096;

// The numbers a client sends as setting-type; changing one changes the meaning of existing
// requests.
enum : int64_t { kTypeBoolean = 1, kTypeInteger = 2, kTypeArrayMerge = 3, kTypeRemove = 4 };

bool isASCII(const char* s) {
    // The cast is needed where char is signed: the byte 0xC3 would be negative there and pass as
    // below 0x80.
    return std::all_of(s, s + std::strlen(s),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The value of the request for its type, or nothing (with the log) when it has the wrong kind.
FKValue valueForType(int64_t type, const relm_object_t& value) {
    // A missing value is treated as null, which matches none of the expected kinds, so it is
    // turned down like a value of the wrong kind.
    relm_type_t kind = value ? relm_get_type(value) : RELM_TYPE_NULL;
    switch (type) {
        case kTypeBoolean:
            // Kinds are matched strictly and not converted: an integer 1 is not accepted as a
            // boolean.
            return kind == RELM_TYPE_BOOL ? FKValue(relm_bool_get_value(value)) : FKValue();
        case kTypeInteger:
            return kind == RELM_TYPE_INT64 ? FKValue(relm_int64_get_value(value)) : FKValue();
        case kTypeArrayMerge: {
            FKValue array =
                kind == RELM_TYPE_ARRAY ? FKRelmValueFromMessageValue(value) : FKValue();
            // Up to 4096 elements pass, an empty array included. The property list test keeps out
            // values that the preferences file couldn't hold.
            if (!array.isArray() || array.count() > kMaxArrayElements || !array.isPropertyList()) {
                os_log_error(px_log_obj(), "Setting value is not a valid array");
                return {};
            }
            return array;
        }
        default:
            return {};
    }
}

}  // namespace

const PlexauxDelegateClass& PlexauxSettingsManager::delegateClass() {
    // Built once, on the first call, and shared from then on. The factory inside returns null to
    // turn a client away.
    static const PlexauxDelegateClass cls{
        "PlexauxSettingsManager",
        [](const relm_object_t& first) -> std::shared_ptr<PlexauxDelegate> {
            relm_connection_t c = relm_dictionary_get_remote_connection(first);
            if (!c) return nullptr;
            // Graded right: the boolean true, or the grade "super".
            relm_object_t v = relm_connection_copy_entitlement_value(c, kConfigurationEntitlement);
            bool granted = v && ((relm_get_type(v) == RELM_TYPE_BOOL && relm_bool_get_value(v)) ||
                                 (relm_get_type(v) == RELM_TYPE_STRING &&
                                  std::string(relm_string_get_string_ptr(v)) == "super"));
            if (!granted) {
                os_log_error(
                    px_log_obj(),
                    "Denying connection from process %d because it is missing the %s entitlement",
                    int(relm_connection_get_pid(c)), kConfigurationEntitlement);
                return nullptr;
            }
            return std::make_shared<PlexauxSettingsManager>();
        }};
    return cls;
}

void PlexauxSettingsManager::handleMessage(const relm_object_t& message) {
    const char* name = relm_dictionary_get_string(message, "setting-name");
    // The null test must come first, as isASCII and strlen read the string. Names of 1 to 256
    // ASCII bytes pass; which setting they name is not restricted here.
    if (!name || !isASCII(name) || std::strlen(name) == 0 || std::strlen(name) > kMaxNameBytes) {
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
        return;
    }
    os_log(px_log_obj(), "Handling a Settings message with setting name %s", name);
    YCPreferencesRef prefs = YCPreferencesCreate("plexaux", kControlSettingsPath);
    if (!prefs) {
        os_log_error(px_log_obj(), "Failed to create YCPreferences for %s: %@",
                     kControlSettingsPath, YCCopyLastError());
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
        return;
    }
    // The early returns up to this point happen without the lock. From here on, the code must run
    // through to the unlock at the end.
    if (!YCPreferencesLock(prefs, true)) {
        os_log_error(px_log_obj(), "Failed to lock YCPreferences for %s: %@", kControlSettingsPath,
                     YCCopyLastError());
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
        return;
    }

    int64_t type = relm_dictionary_get_int64(message, "setting-type");
    relm_object_t requestValue = relm_dictionary_get_value(message, "setting-value");
    bool ok = true;
    switch (type) {
        case kTypeBoolean:
        case kTypeInteger: {
            FKValue v = valueForType(type, requestValue);
            // Either a value of the wrong kind or a failed set clears ok, and nothing is committed
            // then.
            ok = !v.isNone() && YCPreferencesSetValue(prefs, name, v);
            break;
        }
        case kTypeArrayMerge: {
            FKValue v = valueForType(type, requestValue);
            if (v.isNone()) {
                ok = false;
                break;
            }
            // Logs the elements the client sent, before they are joined with the stored ones.
            if (std::string_view(name) == kCriticalDomainsKey)
                px_log_large_obj(px_log_obj(), OS_LOG_TYPE_DEFAULT, "Saving new %s: %@", name,
                                 v.description());
            // Reading and writing back under one lock keeps elements added by another lock holder.
            // With [a, b] stored, a request with [b, c] saves [a, b, c]; with nothing stored, the
            // request's array is saved as it is.
            ok = YCPreferencesSetValue(prefs, name,
                                       mergeSettingArray(YCPreferencesGetValue(prefs, name), v));
            break;
        }
        case kTypeRemove:
            // A failed removal is logged but leaves ok true, so the reply then depends on the
            // commit alone.
            if (YCPreferencesRemoveValue(prefs, name))
                os_log(px_log_obj(), "Removed %@ setting", std::string(name));
            else
                os_log_error(px_log_obj(), "Failed to remove %@ setting: %@", std::string(name),
                             YCCopyLastError());
            break;
        default:
            os_log_error(px_log_obj(), "Invalid setting type: %lld", (long long)type);
            ok = false;
    }
    // The commit is skipped when ok is false, so a rejected request doesn't alter the file.
    if (ok && YCPreferencesCommitChanges(prefs)) {
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultSuccess);
        // Posted after the commit, so that a listener reading the file on this notification finds
        // the new domains. A failed post is logged and doesn't change the reply already sent.
        if (std::string_view(name) == kCriticalDomainsKey) {
            uint32_t status = notify_post(kConfigurationChangedNotification);
            if (status != NOTIFY_STATUS_OK)
                os_log_error(px_log_obj(), "Failed to post %s: %d",
                             kConfigurationChangedNotification, int(status));
        }
    } else {
        os_log_error(px_log_obj(), "Failed to change %s: %@", name, YCCopyLastError());
        PlexauxServer::sendReplyToMessage(message, kPlexauxResultRefused);
    }
    // Both outcomes above arrive here with the lock still held, and the reply has gone out by
    // then, so a failed unlock can only be logged.
    if (!YCPreferencesUnlock(prefs))
        os_log_error(px_log_obj(), "Failed to unlock preferences for %s: %@", kControlSettingsPath,
                     YCCopyLastError());
}
