/*
 * Prepares the process's directories and admits clients, giving each connection an exported object
 * on one shared store. The delegate refers to that store only weakly; the strong references are
 * held on behalf of the connections, so the store can go once the last of them lets go, and a
 * later client then gets a new one. Each hold outlasts its connection by kReleaseDelay, so a
 * client that returns soon finds the same store.
 */
#include "ServiceDelegate.h"

#include <errno.h>

#include <algorithm>

#include "LGRelmConnection.h"
#include "LGRelmServiceInterface.h"
#include "environment/LGConstants.h"
#include "environment/LGLog.h"
#include "fundra/FKFileManager.h"
#include "system/Dispatch.h"
#include "system/UserDirSuffix.h"

namespace {

// A client may use the service when its lookup list names it.
bool holdsLookupRight(const FKRelmConnection& connection) {
    // An entitlement value that is not an array gives null here, and the client is refused.
    FKValue list = connection.valueForEntitlement(kLGGlobalNameEntitlement);
    const FKArray* names = list.asArray();
    return names &&
           std::find(names->begin(), names->end(), FKValue(TallyidServiceName)) != names->end();
}

// One connection's hold of the shared store.
struct StoreHold {
    std::shared_ptr<LGIDCompositeSecretStore> store;
};

}  // namespace

void setupSandbox() {
    if (_set_user_dir_suffix(kTallyidBundleIdentifier)) {
        // Called after the suffix is set, because the suffix decides which temporary directory the
        // process gets.
        FKTemporaryDirectory();
        return;
    }
    os_log_error(LGLedgraOSLog(),
                 "Ledgra: Failed to setup dir suffix for sandbox environment (error code: %d)",
                 errno);
}

std::shared_ptr<LGIDCompositeSecretStore> ServiceDelegate::secretStore() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checking and making happen under one lock, so connections that arrive together do not make
    // two stores.
    if (auto store = secretStore_.lock()) return store;
    auto store = std::make_shared<LGIDCompositeSecretStore>();
    secretStore_ = store;
    os_log_debug(LGLedgraOSLog(), "Ledgra: Tallyid shared secret store created");
    return store;
}

bool ServiceDelegate::secretStoreReleased() {
    std::lock_guard<std::mutex> lock(mutex_);
    return secretStore_.expired();
}

bool ServiceDelegate::listener(const std::shared_ptr<FKRelmListener>&,
                               const std::shared_ptr<FKRelmConnection>& newConnection) {
    const long pid = long(newConnection->processIdentifier());
    if (!holdsLookupRight(*newConnection)) {
        os_log_error(LGLedgraOSLog(),
                     "Ledgra: Refusing Tallyid Relm connection from pid %ld: missing entitlement "
                     "%{public}s listing %{public}s",
                     pid, kLGGlobalNameEntitlement, TallyidServiceName);
        return false;
    }
    auto interface = FKRelmInterface::interfaceWithProtocol(LGRelmServiceInterface::protocol());
    // Argument 0 of these three operations is a list of schemes, so the class of its elements is
    // named here. The strings must match those in LGRelmServiceInterface::protocol().
    for (const char* selector : {"doResetSchemes:options:completion:", "doMaintainSchemes:options:",
                                 "syncForSchemes:options:completion:"})
        interface->setClasses({LGIDScheme::kClassName}, selector, 0, false);
    newConnection->setExportedInterface(interface);

    auto hold = std::make_shared<StoreHold>();
    hold->store = secretStore();
    newConnection->setExportedObject(
        std::make_shared<LGRelmConnection>(newConnection, hold->store));

    // Weak, so that a connection's handler does not keep the delegate alive.
    std::weak_ptr<ServiceDelegate> weak = weak_from_this();
    newConnection->setInvalidationHandler([hold, weak] {
        os_log_debug(LGLedgraOSLog(), "Ledgra: Tallyid Relm connection invalidated");
        // With a delay of 30 seconds, a client that connects 10 seconds after this one ends gets
        // the same store, and its own hold keeps the store alive when this one is dropped.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(kReleaseDelay * NSEC_PER_SEC)),
                       dispatch_get_main_queue(), [hold, weak] {
                           // Dropped before the check below; otherwise this hold alone would make
                           // the store look alive.
                           hold->store.reset();
                           auto self = weak.lock();
                           if (self && self->secretStoreReleased())
                               os_log_debug(LGLedgraOSLog(),
                                            "Ledgra: Tallyid shared secret store released");
                       });
    });
    newConnection->setInterruptionHandler([] {
        os_log_error(LGLedgraOSLog(), "Ledgra: Tallyid Relm connection from client interrupted!");
    });
    // Resumed last, so that the interface, the exported object and the handlers are in place
    // before requests arrive.
    newConnection->resume();
    os_log_debug(LGLedgraOSLog(), "Ledgra: Tallyid Relm connection made from pid %ld", pid);
    return true;
}
