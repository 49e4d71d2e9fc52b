// Text constants exported by the installation library.
#pragma once

// Declares text keys and names shared across the installation library. Namespace-scope const
// pointers have internal linkage by default, so extern is what makes each one a single object
// defined elsewhere. Compare them by content, since an equal text may sit at another address.
extern const char* const kZTCallbackPercentCompleteKey;             // "PercentComplete"
extern const char* const kZTInstallResultInstalledAppInfoArrayKey;  // "InstalledAppInfoArray"
extern const char* const kZTUninstallResultRemovedAppInfoArrayKey;  // "UninstalledAppInfoArray"
extern const char* const kZTUninstallParallelPlaceholderKey;  // "UninstallParallelPlaceholder"
extern const char* const
    kZTDemotionCompleteNotificationName;  // "AppstageDemotionCompleteNotification"
extern const char* const
    kZTDemotionCompleteErrorOccurredKey;  // "AppstageDemotionCompleteErrorOccurred"
extern const char* const kZTTickoraSnapshotOptionCreatePlaceholder;  // "CreatePlaceholderOption"
extern const char* const kZTTickoraSnapshotOptionMaxWRAppVersion;    // "MaxWRVersion"
extern const char* const kZTTickoraSnapshotInfoDiskUsageBytes;       // "DiskUsageBytes"
