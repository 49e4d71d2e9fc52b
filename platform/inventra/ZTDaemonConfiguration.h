// The installation daemon's configuration, read once from the device root's
// "/etc/inventra/daemon.plist" (a dictionary; the file must be writable by the administrator
// only, else it is ignored). Paths in the file are platform paths; the values here are the same
// paths below the device root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fundra/FKURL.h"

class ZTDaemonConfiguration {
  public:
    static std::shared_ptr<ZTDaemonConfiguration> sharedInstance();
    // Reads the file again (tests change it between cases).
    static void reloadForTesting();

    FKURLPtr helperLogDirectory() const { return helperLogDirectory_; }
    FKURLPtr logDirectory() const { return logDirectory_; }
    // The OS-variant answer for internal security policies.
    bool allowsInternalSecurityPolicy() const;
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    FKURLPtr oldDataDirectoryPath() const { return oldDataDirectoryPath_; }
    FKURLPtr dataDirectory() const { return dataDirectory_; }
    FKURLPtr oldLoggingPath() const { return oldLoggingPath_; }
    FKURLPtr oldArchiveDirectory() const { return oldArchiveDirectory_; }
    FKURLPtr roleUserMigrationMarkerFilePath() const { return roleUserMigrationMarkerFilePath_; }
    FKURLPtr stagingRootForSystemContent() const { return stagingRootForSystemContent_; }
    // Nothing when the configuration leaves them out.
    FKURLPtr stagingRootForUserContent() const { return stagingRootForUserContent_; }
    FKURLPtr currentUserDataDirectory() const { return currentUserDataDirectory_; }
    FKURLPtr currentUserCachesDirectory() const { return currentUserCachesDirectory_; }
    // 0: system content, 1: user content; nothing for any other number.
    FKURLPtr stagingRootForIdentifier(uint64_t identifier) const;
    uint64_t nSimultaneousInstallations() const { return nSimultaneousInstallations_; }
    const std::vector<std::string>& dataContainerRootItemNames() const {
        return dataContainerRootItemNames_;
    }

    ZTDaemonConfiguration();

  private:
    FKURLPtr helperLogDirectory_, logDirectory_, oldDataDirectoryPath_, dataDirectory_,
        oldLoggingPath_, oldArchiveDirectory_, roleUserMigrationMarkerFilePath_,
        stagingRootForSystemContent_, stagingRootForUserContent_, currentUserDataDirectory_,
        currentUserCachesDirectory_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    uint64_t nSimultaneousInstallations_ = 3;
    std::vector<std::string> dataContainerRootItemNames_;
};
