// The device's store accounts.
//
// Fixture: "/etc/accora/accounts.json" below the device root (at most 64 KiB):
//   {"accounts": [{"username": "ann@example.com", "QXID": "1001", "active": true,
//                  "homeUserIdentifiers": ["<UUID>", ...]}, ...]}
// Every member but "username" is optional; entries of another shape are left out, and at most
// 256 accounts with 64 home users each are read. The fixture is read on every call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fundra/FKUUID.h"

class AQAccount {
  public:
    const std::string& username() const { return username_; }
    // The account's directory identifier (empty when unknown).
    const std::string& QXID() const { return QXID_; }
    bool isActive() const { return active_; }
    // The home users who use this account, in fixture order.
    const std::vector<FKUUID>& homeUserIdentifiers() const { return homeUsers_; }

  private:
    friend class AQAccountStore;
    std::string username_;
    std::string QXID_;
    bool active_ = false;
    std::vector<FKUUID> homeUsers_;
};

class AQAccountStore {
  public:
    static std::shared_ptr<AQAccountStore> defaultStore();
    std::vector<std::shared_ptr<const AQAccount>> accounts() const;
};
