// The store-account facts the daemon asks of the account, music-subscription and media-library
// frameworks: the store account of a home user, the music subscription status of an account and
// whether an account has locally playable content. The process's store (shared()) asks those
// frameworks; tests may put their own in its place with setShared().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundra/FKError.h"
#include "fundra/FKUUID.h"

struct PVDStoreAccount {
    std::string username;
    std::string QXID;  // the account's directory identifier
    std::vector<FKUUID> homeUserIdentifiers;
};

class PVDAccountStore {
  public:
    virtual ~PVDAccountStore() = default;
    static std::shared_ptr<PVDAccountStore> shared();
    // Replaces the process's store; nothing (or setShared(nullptr)) restores the platform one.
    static void setShared(std::shared_ptr<PVDAccountStore> store);

    virtual std::optional<PVDStoreAccount> accountWithHomeUserIdentifier(const FKUUID& user) = 0;
    virtual std::optional<PVDStoreAccount> activeAccount() = 0;
    // The last known subscription capabilities of the account (bit 0: music playback), or an
    // error; the handler may run on any thread, or never.
    virtual void performSubscriptionStatusRequest(
        const std::string& QXID,
        std::function<void(std::optional<uint64_t> capabilities, FKErrorPtr)> handler) = 0;
    virtual bool accountHasLocalPlayableContent(const std::string& QXID) = 0;
};
