// A launch description: what the launcher knows of one deliverable. One JSON file per
// deliverable in the device root's "/Library/LaunchDaemons" directory:
//
//   { "Label": "com.korvane.Tactora",
//     "Program": "/usr/libexec/Tactora",
//     "ProgramArguments": ["Tactora", "--verbose"],        (optional; default [Program])
//     "EnvironmentVariables": {"KEY": "value"},            (optional)
//     "Services": ["com.korvane.Tactora"],                 (named services it serves)
//     "EventStreams": ["com.korvane.dispatch.vfs"],        (launch-event streams)
//     "Activities": { "com.korvane.purgard.daily":         (scheduled background activities)
//                     {"Interval": 86400, "GracePeriod": 300, "Repeating": true} },
//     "KeepAlive": false,         (restart at once whenever it exits; default: on demand)
//     "RunAtLoad": false,         (start when the launcher starts)
//     "ThrottleInterval": 10 }    (seconds between two starts of the program; default 10,
//                                  at most kMaxThrottleInterval)
//
// Only the administrator may write these files (relm/AdministratorFile.h); the program starts
// from its argument vector, never through a shell.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The longest ThrottleInterval honoured (a larger one is read as this).
inline constexpr double kMaxThrottleInterval = 86400;

struct ActivityCriteria {
    double interval = 0;     // seconds; 0 runs only when asked (spawnctl run)
    double gracePeriod = 0;  // seconds after a deferral before the next try
    bool repeating = false;
};

struct LaunchDescription {
    std::string label;
    std::string program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::vector<std::string> services;
    std::vector<std::string> eventStreams;
    std::map<std::string, ActivityCriteria> activities;
    bool keepAlive = false;
    bool runAtLoad = false;
    double throttleInterval = 10;

    // Parses and checks a description; nothing with the reason when it is not valid.
    static std::optional<LaunchDescription> parse(const std::string& json, std::string* error);
    // Reads every "*.json" file of the directory; refused or invalid files are reported in
    // problems and skipped.
    static std::vector<LaunchDescription> loadDirectory(const std::string& directory,
                                                        std::vector<std::string>* problems);
    // The directory below the device root.
    static std::string directory();
};
