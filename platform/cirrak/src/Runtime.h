// The running device: its configuration, the server of its cloud file, the identity of this
// program and the account watcher that posts account changes (internal).
#pragma once

#include <memory>
#include <string>

#include "cirrak/CRContainer.h"
#include "cirrak/CROperation.h"
#include "cirrak/config/CRDeviceConfiguration.h"
#include "cirrak/server/Server.h"

namespace cirrak {

struct Device {
    CRDeviceConfiguration config;
    std::shared_ptr<Server> server;
};

// The current device root's configuration and server (null, with the error, when the cloud file
// cannot be opened). Shared: calls on an unchanged device get the same one.
std::shared_ptr<const Device> currentDevice(FKErrorPtr* error);
// This program's signing identifier from the device's entitlement table, else its file name.
std::string signingIdentifier();
Caller callerFor(const CRContainerID& container, const Device& device);
// Starts, once per process, the watch that posts CRAccountChangedNotification and
// CRIdentityUpdateNotification when the device's account or its facts change.
void startAccountWatcher();
// Looks at the account now (what the watcher does on every change).
void checkAccountNow();
// Makes the account in the cloud file when it is not there yet, in a write of its own. Once per
// process, server and account: an account change (CRAccountChangedNotification) forgets what
// was made sure of.
void ensureAccount(Server& server, const std::string& account);

struct OperationContext {
    std::shared_ptr<Server> server;
    Caller caller;
    int64_t scope = 0;
    FKErrorPtr setupError;
    FKErrorPtr fault;

    // The error that fails the whole operation: setup failure or an injected error that is not
    // a partial failure.
    FKErrorPtr failure() const;
    // Puts the injected per-item errors into `items`, replacing errors of the same items.
    void applyFaultItems(ItemErrors& items) const;
};

// A partial failure of the item errors, or nothing when there are none.
FKErrorPtr partialFailure(const ItemErrors& items);
FKErrorPtr itemError(const ItemErrors& items, const CRItemID& item);

struct OperationRunner {
    static void start(const CROperationPtr& operation, const CRContainerID& container,
                      int64_t scope);
};

// Held calls (testing face).
void releaseHeldOperations();
size_t heldOperationCount();

}  // namespace cirrak
