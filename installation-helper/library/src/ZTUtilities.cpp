/*
 * Turns loosely typed property-list values into checked ones for the installer: entitlement
 * lookups, kind tests and conversions, plist loading, the build-upgrade check and a few process
 * and path helpers. A none FKValue stands for absent or rejected data, so many lookups report a
 * wrong type just as they report a missing key. The entitlement functions share a few helpers,
 * which test kinds through ZTArrayContainsOnlyClass and isKind. ZTRecordCurrentBuildVersion writes
 * the file that ZTIsBuildUpgrade compares against, so the comparison has to run before the record
 * is renewed. Between calls this code keeps the cached build version and the count of resource
 * assertions.
 */
#include "ZTUtilities.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "FKDictionary+AppstageAdditions.h"
#include "FKString+AppstageAdditions.h"
#include "ZTConstants.h"
#include "ZTError.h"
#include "fundra/FKBundle.h"
#include "fundra/FKFileManager.h"
#include "fundra/FKSet.h"
#include "fundra/FKSystemVersion.h"
#include "inventra/ZTFileManager.h"
#include "libproc/CPUMonitor.h"

// Code that matches on these keys depends on the text, which does not always follow the constant's
// name: the RemovedAppInfoArray key is spelled "UninstalledAppInfoArray".
const char* const kZTCallbackPercentCompleteKey = "PercentComplete";
const char* const kZTInstallResultInstalledAppInfoArrayKey = "InstalledAppInfoArray";
const char* const kZTUninstallResultRemovedAppInfoArrayKey = "UninstalledAppInfoArray";
const char* const kZTUninstallParallelPlaceholderKey = "UninstallParallelPlaceholder";
const char* const kZTDemotionCompleteNotificationName = "AppstageDemotionCompleteNotification";
const char* const kZTDemotionCompleteErrorOccurredKey = "AppstageDemotionCompleteErrorOccurred";
const char* const kZTTickoraSnapshotOptionCreatePlaceholder = "CreatePlaceholderOption";
const char* const kZTTickoraSnapshotOptionMaxWRAppVersion = "MaxWRVersion";
const char* const kZTTickoraSnapshotInfoDiskUsageBytes = "DiskUsageBytes";

// ---- entitlements ------------------------------------------------------------------------

bool ZTGetBooleanEntitlement(const FKValue& entitlements, const std::string& key, bool fallback) {
    // The fallback does not cover a missing key: absence answers false even when fallback is true.
    // Any number counts as a boolean, so an integer 1 reads as true. What remains for the fallback
    // is a value of another kind, such as the text "yes".
    FKValue value = entitlements.objectForKey(key);
    if (value.isNone()) return false;
    if (value.isNumber()) return value.boolValue();
    ZTLogDebug("Found non-boolean value for boolean entitlement %@: %@ ; assuming %s.", key, value,
               fallback ? "true" : "false");
    return fallback;
}

// Generates one named test per entitlement key, so that the key and its fallback are written in a
// single place. The macro is undefined after the list to keep it from leaking further.
#define ZT_BOOLEAN_ENTITLEMENT(function, key, fallback)              \
    bool function(const FKValue& entitlements) {                     \
        return ZTGetBooleanEntitlement(entitlements, key, fallback); \
    }
// The container-required test is the one entry with fallback true: a malformed value there counts
// as "required", while a malformed value under the other keys counts as not granted.
ZT_BOOLEAN_ENTITLEMENT(ZTHasUpgradeEnabledEntitlement,
                       "com.korvane.private.appstaging.upgrade-enabled", false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasContainerRequiredEntitlement,
                       "com.korvane.private.security.container-required", true)
ZT_BOOLEAN_ENTITLEMENT(ZTHasNoContainerEntitlement, "com.korvane.private.security.no-container",
                       false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasNoSandboxEntitlement, "com.korvane.private.security.no-sandbox", false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasPlatformApplicationEntitlement, "platform-application", false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasSystemContainerEntitlement, "com.korvane.security.system-container",
                       false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasRelmServicesAllowedEntitlement,
                       "com.korvane.private.appstaging.relm-services-enabled", false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasSystemApplicationEntitlement,
                       "com.korvane.private.security.system-application", false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasPageforgePushBundleEntitlement,
                       "com.korvane.private.pageforge.pushbundle", false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasOnDemandInstallCapableEntitlement,
                       "com.korvane.developer.on-demand-install-capable", false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasBetaReportsActiveEntitlement, "beta-reports-active", false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasScriptgardenAppEntitlement, "com.korvane.developer.scriptgarden-app",
                       false)
ZT_BOOLEAN_ENTITLEMENT(ZTHasDrvmodEntitlement, "com.korvane.developer.drvmod", false)
#undef ZT_BOOLEAN_ENTITLEMENT

bool ZTHasStrapvaneProfilesEntitlement(const FKValue& entitlements) {
    // Presence alone decides here; even a stored false counts as having the entitlement.
    return !entitlements.objectForKey("strapvane-profiles").isNone();
}

namespace {
// Drops a value that is not a string without logging, so callers need to test for none but not for
// the kind.
FKValue textValue(const FKValue& entitlements, const char* key) {
    FKValue v = entitlements.objectForKey(key);
    return v.isString() ? v : FKValue();
}
// One non-string element rejects the whole array; nothing is filtered out. An empty array passes
// and is returned as an empty array.
FKValue textArrayValue(const FKValue& entitlements, const char* key) {
    FKValue v = entitlements.objectForKey(key);
    return v.isArray() && ZTArrayContainsOnlyClass(v, FKValueKind::String) ? v : FKValue();
}
}  // namespace

FKValue ZTCopyApplicationIdentifierEntitlement(const FKValue& e) {
    return textValue(e, "application-identifier");
}
FKValue ZTCopyAppManagementDomainEntitlement(const FKValue& e) {
    return textValue(e, "com.korvane.developer.app-management-domain");
}
FKValue ZTCopyParentIdentifiersEntitlement(const FKValue& e) {
    return textArrayValue(e, "com.korvane.developer.parent-application-identifiers");
}
FKValue ZTCopyKeychainAccessGroupEntitlement(const FKValue& e) {
    return textArrayValue(e, "keychain-access-groups");
}
FKValue ZTCopyPlexonEntitlement(const FKValue& e) {
    return textArrayValue(e, "com.korvane.developer.networking.plexon");
}
FKValue ZTCopyAssociatedMinappsEntitlement(const FKValue& e) {
    return textArrayValue(e, "com.korvane.developer.associated-minapp-app-identifiers");
}
FKValue ZTCopyPreviousApplicationIdentifiersEntitlement(const FKValue& e) {
    // Goes through ZTArrayifyThing rather than textArrayValue, so a lone string "A" is accepted
    // too and comes back as the array ["A"].
    return ZTArrayifyThing(e.objectForKey("previous-application-identifiers"), FKValueKind::String);
}

// Normalizes a group entitlement to an array of strings. An absent key gives none quietly, whereas
// a value of the wrong shape gives none and an error in the log.
FKValue _ZTCommonCopyGroupEntitlement(const FKValue& entitlements, const std::string& key) {
    FKValue value = entitlements.objectForKey(key);
    if (value.isNone()) return FKValue();
    if (value.isArray()) {
        if (!ZTArrayContainsOnlyClass(value, FKValueKind::String)) {
            ZTLogError("Entitlement %@ contains non-string values; ignoring.", key);
            return FKValue();
        }
        // The set removes duplicates and sorts, so the order in the entitlement is lost: ["b",
        // "a", "b"] becomes ["a", "b"]. Dereferencing asString() relies on the kind check just
        // above.
        std::set<std::string> distinct;
        for (const auto& v : *value.asArray()) distinct.insert(*v.asString());
        FKArray out;
        for (const auto& s : distinct) out.push_back(FKValue(s));
        return FKValue(out);
    }
    // A single group may be written as a bare string; wrapping it lets callers handle one shape.
    if (value.isString()) return FKValue(FKArray{value});
    ZTLogError("Entitlement %@ does not contain supported types; ignoring.", key);
    return FKValue();
}

FKValue ZTCopyApplicationGroupEntitlement(const FKValue& e) {
    return _ZTCommonCopyGroupEntitlement(e, "com.korvane.security.application-groups");
}
FKValue ZTCopySystemGroupEntitlement(const FKValue& e) {
    FKValue first = _ZTCommonCopyGroupEntitlement(e, "com.korvane.security.system-groups");
    // The second key is consulted when the first is absent, rejected or an empty list. The two
    // lists are not merged: one group under the first key hides whatever the second holds.
    if (!first.isNone() && first.count() > 0) return first;
    return _ZTCommonCopyGroupEntitlement(e, "com.korvane.security.system-group-containers");
}
bool ZTHasAnyApplicationGroupEntitlements(const FKValue& e) {
    // An array result means the key held an accepted form, and an empty list is one of those.
    return ZTCopyApplicationGroupEntitlement(e).isArray();
}
bool ZTHasAnySystemGroupEntitlements(const FKValue& e) {
    return ZTCopySystemGroupEntitlement(e).isArray();
}

// Answers 1 for no value, 2 for text starting with "scriptgarden", 3 for the exact push-bundle
// domain and 0 for the rest. Callers compare against these numbers, so they have to stay fixed.
int ZTClassifyAppManagementDomainValue(const FKValue& value) {
    if (value.isNone()) return 1;
    const std::string* text = value.asString();
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test: "scriptgarden-x" matches and "my-scriptgarden" does not.
    if (text && text->rfind("scriptgarden", 0) == 0) return 2;
    if (text && *text == "com.korvane.Pageforge.PushBundles") return 3;
    return 0;
}
int ZTClassifyAppManagementDomainEntitlement(const FKValue& e) {
    // The copy function turns a value that is not a string into none, so through this path it is
    // classified 1, the same as a missing key, and not 0.
    return ZTClassifyAppManagementDomainValue(ZTCopyAppManagementDomainEntitlement(e));
}

FKValue ZTCopyPlaceholderEntitlements(const FKURLPtr& bundle) {
    // A null bundle is accepted and gives none. ZTWritePlaceholderEntitlements has no such check
    // and needs a real URL.
    if (!bundle) return FKValue();
    return ZT_dictionaryWithContentsOfURL(
        bundle->URLByAppendingPathComponent("PlaceholderEntitlements.plist", false), 0, nullptr);
}

bool ZTWritePlaceholderEntitlements(const FKURLPtr& bundle, const FKValue& entitlements,
                                    FKErrorPtr* error) {
    // The file name has to match the one ZTCopyPlaceholderEntitlements reads, or written
    // entitlements would not be found again.
    return ZT_writeToURL(
        entitlements, bundle->URLByAppendingPathComponent("PlaceholderEntitlements.plist", false),
        FKPropertyListFormat::Binary, 0x10000001, error);
}

// ---- values ------------------------------------------------------------------------------

bool ZTBooleanValue(const FKValue& object, bool fallback) {
    // Here a missing value does take the fallback, unlike in ZTGetBooleanEntitlement, where it
    // answers false.
    return object.isNumber() ? object.boolValue() : fallback;
}

namespace {
bool isKind(const FKValue& v, FKValueKind kind) {
    // The four numeric kinds are interchangeable in every check built on this: asking for Integer
    // also accepts true and 2.5. Code that needs a real integer has to test the kind itself.
    if (kind == FKValueKind::Integer || kind == FKValueKind::UnsignedInteger ||
        kind == FKValueKind::Boolean || kind == FKValueKind::Double) {
        return v.isNumber();  // the platform's one number class
    }
    return v.kind() == kind;
}
}  // namespace

bool ZTArrayContainsOnlyClass(const FKValue& array, FKValueKind kind) {
    const FKArray* a = array.asArray();
    // A value that is not an array fails, while an empty array passes because no element
    // contradicts the kind.
    if (!a) return false;
    for (const auto& v : *a) {
        if (!isKind(v, kind)) return false;
    }
    return true;
}

// An empty optional leaves that side unchecked. The loop does the rejecting, so an empty
// dictionary passes even with a key kind other than String.
bool ZTDictionaryContainsOnlyClasses(const FKValue& dictionary, std::optional<FKValueKind> keyKind,
                                     std::optional<FKValueKind> valueKind) {
    const FKDictionary* d = dictionary.asDictionary();
    if (!d) return false;
    for (const auto& [key, value] : *d) {
        if (keyKind && *keyKind != FKValueKind::String) return false;  // keys are texts
        if (valueKind && !isKind(value, *valueKind)) return false;
    }
    return true;
}

FKValue ZTStringifyObject(const FKValue& object) {
    // None stays none instead of becoming its description, so callers can still tell "no value"
    // from text.
    if (object.isNone()) return FKValue();
    if (object.isString()) return object;
    return FKValue(object.description());
}

// Accepts an array, an FKSet or a single value and answers an array whose members all have the
// given kind, or none. With kind String, "a" gives ["a"], ["a"] is returned as it is, and ["a", 1]
// gives none.
FKValue ZTArrayifyThing(const FKValue& object, FKValueKind kind) {
    if (object.isNone()) return FKValue();
    // Containers are tested before the single-value case, so an array is judged by its elements
    // and is not wrapped in another array, even when the requested kind is Array.
    if (object.isArray()) return ZTArrayContainsOnlyClass(object, kind) ? object : FKValue();
    if (auto set = object.asObject<FKSet>()) {
        FKValue members(set->allObjects());
        return ZTArrayContainsOnlyClass(members, kind) ? members : FKValue();
    }
    if (isKind(object, kind)) return FKValue(FKArray{object});
    return FKValue();
}

bool ZTCompareObjects(const FKValue& a, const FKValue& b) {
    // Two absent values count as equal and an absent one differs from any present one; settling
    // this first leaves operator== to compare two real values.
    if (a.isNone() && b.isNone()) return true;
    if (a.isNone() || b.isNone()) return false;
    return a == b;
}

// ---- information dictionaries and builds ---------------------------------------------------

FKValue ZTLoadInfoPlist(const FKURLPtr& bundle, const std::vector<std::string>* keys) {
    FKURLPtr infoURL = bundle->URLByAppendingPathComponent("Info.plist", false);
    FKErrorPtr error;
    // The file is examined before a bundle object is made, so the log can tell a missing file
    // (code 2, ENOENT) from something that is not a file (code 22, EINVAL).
    if (!ZTFileManager::defaultManager()->itemIsFileAtURL(infoURL, &error)) {
        if (error && error->domain() == FKPOSIXErrorDomain && error->code() == 2) {
            ZTLogDebug("Info.plist missing at %@", bundle->path());
        } else if (error && error->domain() == FKPOSIXErrorDomain && error->code() == 22) {
            ZTLogDebug("Expected Info.plist file at %@ but found something else: %@",
                       infoURL->path(), error);
        } else {
            ZTLogDebug("Error when introspecting %@ : %@", infoURL->path(), error);
        }
        return FKValue();
    }
    auto object = _BFBundleCreateWithURLUncached(bundle);
    if (!object) {
        ZTLogError("Failed to create BFBundle from URL %@", bundle->path());
        return FKValue();
    }
    // A non-null pointer selects filtering even when the vector it points to is empty.
    if (keys) {
        FKValue filtered = _BFBundleCreateFilteredInfoPlist(object, *keys);
        if (filtered.isNone()) {
            ZTLogError("Failed to get filtered Info.plist with keys %@ from bundle %@",
                       FKValue(FKArray(keys->begin(), keys->end())), bundle->path());
            return FKValue();
        }
        if (!filtered.isDictionary()) {
            ZTLogError(
                "Object returned from _BFBundleCreateFilteredInfoPlist was not a "
                "dictionary, was type %@",
                std::string(FKValueKindName(filtered.kind())));
            return FKValue();
        }
        return filtered;
    }
    FKValue info = object->infoDictionary();
    if (!info.isDictionary()) {
        ZTLogError("BFBundleGetInfoDictionary failed for bundle %@", bundle->path());
        return FKValue();
    }
    // Works on a copy so that the bundle's own dictionary keeps its entry. The erased key is
    // bundle bookkeeping, and removing it keeps it out of what callers store or compare.
    FKDictionary copy = *info.asDictionary();
    copy.erase(FKBundleInfoPlistURLKey);
    return FKValue(copy);
}

// Unlike ZTLoadInfoPlist this takes the plist's own URL and reports through error. Unreadable,
// undecodable and non-dictionary input share code 4, so the message and the underlying error tell
// them apart.
FKValue ZTLoadFilteredPlist(const FKURLPtr& url, const std::vector<std::string>* keys,
                            FKErrorPtr* error) {
    FKErrorPtr readError;
    auto data = FKReadFile(url->path(), 64u << 20, &readError);
    if (!data) {
        FKSetError(error, ZTCreateAndLogError(ZTInstallerErrorDomain, 4, readError, nullptr,
                                              "Failed to read plist from %@", url->path()));
        return FKValue();
    }
    FKErrorPtr decodeError;
    FKValue value =
        keys ? _BFPropertyListCreateFiltered(*data, *keys, &decodeError)
             : FKPropertyListSerialization::propertyListWithData(*data, nullptr, &decodeError);
    if (value.isNone()) {
        FKSetError(error, ZTCreateAndLogError(ZTInstallerErrorDomain, 4, decodeError, nullptr,
                                              "Failed to decode plist from %@", url->path()));
        return FKValue();
    }
    if (!value.isDictionary()) {
        FKSetError(error, ZTCreateAndLogError(ZTInstallerErrorDomain, 4, nullptr, nullptr,
                                              "Object returned from _BFPropertyListCreateFiltered "
                                              "was not a dictionary, was type %@",
                                              std::string(FKValueKindName(value.kind()))));
        return FKValue();
    }
    return value;
}

void ZTRecordCurrentBuildVersion(const FKURLPtr& url) {
    // The whole version dictionary is stored, not just the build, because ZTIsBuildUpgrade also
    // logs the recorded ReleaseType.
    FKValue version = _BFCopySystemVersionDictionary();
    FKErrorPtr error;
    // A failed write is logged and not reported to the caller. If no readable record exists
    // afterwards, the next ZTIsBuildUpgrade answers true.
    if (ZT_writeToURL(version, url, FKPropertyListFormat::Binary, 0x10000001, &error)) {
        ZTLogNotice("Recorded current system version as %@ (%@)",
                    version.objectForKey(FKSystemVersionProductBuildVersionKey),
                    version.objectForKey("ReleaseType"));
    } else {
        ZTLogError("Failed to write current build info to %@ : %@", url->path(), error);
    }
}

// Leans towards true: a missing or unreadable record on either side counts as an upgrade, and
// equal build strings are the one case that answers false. The comparison is for equality, not
// order, so a move to an older build is an upgrade as well.
bool ZTIsBuildUpgrade(const FKURLPtr& url, FKValue* lastBuild) {
    FKValue recorded = ZT_dictionaryWithContentsOfURL(url, 0, nullptr);
    FKValue recordedBuild = recorded.objectForKey(FKSystemVersionProductBuildVersionKey);
    // Shared exit for the true answers. It sets lastBuild to the recorded build, or to none if
    // that was not a string; on the false answer lastBuild is left untouched.
    auto upgrade = [&] {
        if (lastBuild) *lastBuild = recordedBuild.isString() ? recordedBuild : FKValue();
        return true;
    };
    if (recorded.isNone()) {
        ZTLogNotice(
            "Did not find last build info; we must be upgrading from pre-8.0 or this is an "
            "erase install.");
        return upgrade();
    }
    if (!recordedBuild.isString()) {
        ZTLogError(
            "Could not get build version from last build info dictionary; assuming this is "
            "an upgrade");
        return upgrade();
    }
    FKValue current = _BFCopySystemVersionDictionary();
    if (current.isNone()) {
        ZTLogError("Could not get current build info; assuming this is an upgrade");
        return upgrade();
    }
    FKValue currentBuild = current.objectForKey(FKSystemVersionProductBuildVersionKey);
    if (!currentBuild.isString()) {
        ZTLogError("Could not get current build string; assuming this is an upgrade");
        return upgrade();
    }
    if (currentBuild == recordedBuild) {
        ZTLogNotice(
            "Current build version (%@ / %@) equal to last version recorded (%@ / %@); "
            "skipping upgrade",
            currentBuild, current.objectForKey("ReleaseType"), recordedBuild,
            recorded.objectForKey("ReleaseType"));
        return false;
    }
    ZTLogNotice("Detected upgrade from %@ (%@) to %@ (%@)", recordedBuild,
                recorded.objectForKey("ReleaseType"), currentBuild,
                current.objectForKey("ReleaseType"));
    return upgrade();
}

FKValue ZTCopyCurrentBuildVersion() {
    static FKValue version;
    static std::once_flag once;
    // The lookup runs once per process, even with several threads calling. A failure is kept as
    // well: later calls then return none without trying or logging again.
    std::call_once(once, [] {
        FKValue v =
            _BFCopySystemVersionDictionary().objectForKey(FKSystemVersionProductBuildVersionKey);
        if (v.isString()) {
            version = v;
        } else {
            ZTLogError("Failed to get build version");
        }
    });
    return version;
}

// ---- resource use ------------------------------------------------------------------------

namespace {
// Number of outstanding assertions in the process. Being atomic, it lets exactly one caller see
// each step between 0 and 1.
std::atomic<long> gResourceAssertions{0};
}

void ZTAssertHighResourceUsage() {
    // fetch_add answers the value before the addition, so the first holder alone turns the CPU
    // monitor off. With two holders the calls see 0 and then 1, and the second changes nothing.
    if (gResourceAssertions.fetch_add(1) == 0) proc_disable_cpumon(getpid());
}

void ZTClearResourceAssertion() {
    // fetch_sub also answers the earlier value: two holders leaving see 2 and then 1, and the last
    // restores the defaults. Each clear must pair with an assert, since an extra one takes the
    // count to -1 and the next assert would not see 0.
    if (gResourceAssertions.fetch_sub(1) == 1) proc_set_cpumon_defaults(getpid());
}

// ---- texts -------------------------------------------------------------------------------

std::string stringWithFileSystemRepresentation(const char* bytes, size_t length) {
    // Takes exactly length bytes, embedded zero bytes included, whereas the overload without a
    // length stops at the first zero. Both turn null into an empty string.
    return bytes ? std::string(bytes, length) : std::string();
}

std::string stringWithFileSystemRepresentation(const char* bytes) {
    return bytes ? std::string(bytes) : std::string();
}

// Looks for ".." as a whole component, so "a/../b" and ".." match but "a..b" and "..." do not.
bool containsDotDotPathComponents(const std::string& text) {
    for (size_t start = 0;;) {
        size_t slash = text.find('/', start);
        // For "a/../b" the first pass compares "a" and moves start to 2; the second compares the
        // two characters before the slash at 4 and matches. After a trailing slash start equals
        // the length, which compare allows and treats as an empty component.
        if (text.compare(start, slash == std::string::npos ? std::string::npos : slash - start,
                         "..") == 0) {
            return true;
        }
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}
