// The device's table of peer rights: for each executable (as the kernel reports it), the typed
// entitlement values it holds. The table is a JSON file below the device root,
// "/etc/relm/entitlements.json":
//
//   { "/usr/libexec/netclient": {
//         "signing-identifier": "com.korvane.netclient",
//         "extension": false,
//         "entitlements": { "com.korvane.private.plexaux.privileged": true,
//                           "com.korvane.security.application-groups": ["group.a"] } } }
//
// Entitlement values are typed JSON (see TypedJson.h). Only the administrator may write it: the
// loader refuses a table (and then grants nothing) unless the file is a regular file, and it and
// its directory are owned by root or by the user the loading process runs as, and neither is
// writable by group or others. Nothing a peer sends can add to it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "relm/Object.h"

namespace relm {

struct EntitlementRecord {
    std::string signingIdentifier;
    bool extension = false;
    ObjectPtr entitlements;  // a dictionary
};

class EntitlementTable {
  public:
    // The table's path below the device root.
    static std::string path();
    // Reads and checks the table at path. Null with the reason when it is refused or malformed.
    static std::shared_ptr<const EntitlementTable> load(const std::string& path,
                                                        std::string* error);
    // The current table of the device root, read again when the file changes; an empty table when
    // there is none or it is refused (the refusal is logged).
    static std::shared_ptr<const EntitlementTable> current();

    const EntitlementRecord* lookup(const std::string& executable) const;

  private:
    std::map<std::string, EntitlementRecord> records_;
};

}  // namespace relm
