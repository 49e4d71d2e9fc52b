// Constants the identifier library exports.
#pragma once

inline constexpr const char* LGErrorDomain = "LGError";
inline constexpr const char* LGErrorMetricsDataKey = "MetricsData";
inline constexpr const char* LGCirrakAccountDidChangeNotification =
    "LGCirrakAccountDidChangeNotification";
inline constexpr const char* LGIDNamespacesDidResetNotification =
    "LGIDNamespacesDidResetNotification";
inline constexpr const char* LGIDNamespacesKey = "namespaces";

// The service's own bundle identifier and service name.
inline constexpr const char* TallyidServiceName = "com.korvane.Tallyid";
inline constexpr const char* kTallyidBundleIdentifier = "com.korvane.Tallyid";

// The container of user schemes.
inline constexpr const char* kLGIDUserSchemeContainer = "com.korvane.zqm-ae.ledgra.identifiers";

// Entitlements.
inline constexpr const char* kLGContainerIdentifiersEntitlement =
    "com.korvane.developer.skelra-container-identifiers";
inline constexpr const char* kLGContainerEnvironmentEntitlement =
    "com.korvane.developer.skelra-container-environment";
inline constexpr const char* kLGGlobalNameEntitlement =
    "com.korvane.security.exception.mach-lookup.global-name";

// Error codes of LGErrorDomain.
enum : long {
    LGErrorUndelegatedMethod = 101,
    LGErrorInvalidEventData = 108,
    LGErrorPromiseTimeout = 400,
    LGErrorAccountNotAvailable = 701,
    LGErrorNoDeviceToDeviceEncryption = 702,
    LGErrorReferenceDateMissing = 703,
    // The local record cache of a container cannot be made (its directory cannot be formed or
    // created).
    LGErrorLocalRecordCacheUnavailable = 704,
};
