// The bundle of a process, and the remote's input mode.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

// A process's bundle, from the executable the kernel reports for it (/proc/<pid>/exe). Paths are
// platform paths: an executable below the device root gives its path within the root; one
// outside the root has no platform path, and its resource path is empty.
struct PKBundle {
    std::string executablePath;  // platform path of the executable, or ""
    std::string resourcePath;    // the directory holding it, or ""
    std::string description() const { return resourcePath.empty() ? "(no bundle)" : resourcePath; }
};
// Null when the process is gone.
std::shared_ptr<PKBundle> PKBundleWithPID(pid_t pid);

// Whether `path` is `directory` or lies below it (component-wise, so "/usr/libexecx" is not
// below "/usr/libexec").
bool PKPathIsWithin(const std::string& path, const std::string& directory);

// The remote's input mode: the state of the notification "com.korvane.padlink.remote-input-mode",
// which other processes read; setting it also posts the notification.
inline constexpr const char* kPKRemoteInputModeNotification =
    "com.korvane.padlink.remote-input-mode";
void PKSetRemoteInputMode(uint64_t mode);
uint64_t PKRemoteInputMode();
