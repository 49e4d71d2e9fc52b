#include "AppstagerDelegate.h"

#include "Appstager.h"
#include "ZTIdentity.h"
#include "ZTLog.h"

bool AppstagerDelegate::listener(const std::shared_ptr<FKRelmListener>&,
                                 const std::shared_ptr<FKRelmConnection>& newConnection) {
    // Only the boolean true admits: a peer holding false could otherwise reach dieForTesting
    // and end the root service in the middle of another client's work.
    FKValue value = newConnection->valueForEntitlement(kAppstagerAllowedEntitlement);
    if (value.asBool() != true) {
        pid_t pid = newConnection->processIdentifier();
        ZTLogError("connection attempt from %@ (pid %d) missing entitlement: %@",
                   ZTCopyProcessNameForPid(pid), int(pid),
                   std::string(kAppstagerAllowedEntitlement));
        return false;
    }
    newConnection->setExportedInterface(AppstagerProtocolInterface());
    auto object = std::make_shared<Appstager>();
    object->setRelmConnection(newConnection);
    newConnection->setExportedObject(object);
    newConnection->setInterruptionHandler([] {});
    newConnection->setInvalidationHandler([] {});
    newConnection->resume();
    return true;
}
