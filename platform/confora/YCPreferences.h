// Preference sets of the system configuration: a dictionary kept in one property-list file
// (a platform path below the device root).
//
//     YCPreferencesRef prefs = YCPreferencesCreate("my client", "/Library/Preferences/x.plist");
//     if (prefs && YCPreferencesLock(prefs, true)) {
//         YCPreferencesSetValue(prefs, "Key", FKValue(true));
//         if (!YCPreferencesCommitChanges(prefs)) log(YCCopyLastError());
//         YCPreferencesUnlock(prefs);
//     }
//
// Reads see the file as it was when the set was created or last locked. The lock is a file
// lock beside the file ("<file>.lock"), so it excludes other sets of the same file in this and
// other processes. A commit writes the whole dictionary (binary property list) to a temporary
// file and renames it over the file. Every call that fails records the error of the calling
// thread (YCError, YCErrorString, YCCopyLastError).
#pragma once

#include <memory>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

class YCPreferences;
using YCPreferencesRef = std::shared_ptr<YCPreferences>;

// Status codes of the last error.
inline constexpr int kYCStatusOK = 0;
inline constexpr int kYCStatusFailed = 1001;
inline constexpr int kYCStatusInvalidArgument = 1002;
inline constexpr int kYCStatusAccessError = 1003;
inline constexpr int kYCStatusNoKey = 1004;
inline constexpr int kYCStatusLocked = 1005;
inline constexpr int kYCStatusNeedLock = 1006;
inline constexpr int kYCStatusStale = 1007;

// Opens the set at path (a platform path; a missing file opens empty). Null, with the error,
// when the name or the path is empty or the file cannot be read as a dictionary.
YCPreferencesRef YCPreferencesCreate(const std::string& name, const std::string& path);
// The value under key, or nothing.
FKValue YCPreferencesGetValue(const YCPreferencesRef& prefs, const std::string& key);
// Changes are kept in the set until the commit. Values must be property-list values.
bool YCPreferencesSetValue(const YCPreferencesRef& prefs, const std::string& key,
                           const FKValue& value);
// Fails with kYCStatusNoKey when the key is not stored.
bool YCPreferencesRemoveValue(const YCPreferencesRef& prefs, const std::string& key);
bool YCPreferencesRemoveAllValues(const YCPreferencesRef& prefs);
// Takes the file lock (wait: block until it is free; otherwise fail with kYCStatusLocked) and,
// unless the set has uncommitted changes, reads the file again. A set with uncommitted changes
// whose file changed since it was read fails with kYCStatusStale.
bool YCPreferencesLock(const YCPreferencesRef& prefs, bool wait);
// Writes the set's dictionary to its file. Without the set's own lock the commit takes the lock
// for its write.
bool YCPreferencesCommitChanges(const YCPreferencesRef& prefs);
// Fails with kYCStatusNeedLock when the set does not hold the lock.
bool YCPreferencesUnlock(const YCPreferencesRef& prefs);

// The status of the calling thread's last failure (kYCStatusOK after none).
int YCError();
// A text for a status ("Success!", "Failed!", ...).
const char* YCErrorString(int status);
// The last failure as an error (domain "com.korvane.ConforaErrorDomain"), or null.
FKErrorPtr YCCopyLastError();
