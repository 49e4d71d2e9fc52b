/*
 * Accepts each new connection, setting its interface and exported object before resume, so that
 * the first message already finds both in place.
 */
#include "ServiceDelegate.h"

#include "PRPrivgate.h"

bool ServiceDelegate::listener(const std::shared_ptr<FKRelmListener>&,
                               const std::shared_ptr<FKRelmConnection>& newConnection) {
    newConnection->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(PRPrivgateProtocol::protocol()));
    newConnection->setExportedObject(std::make_shared<PRPrivgate>());
    newConnection->resume();
    return true;
}
