/*
 * Accepts every incoming connection and gives each a new Tactora to answer its calls.
 */
#include "ServiceDelegate.h"

#include "Tactora.h"

bool ServiceDelegate::listener(const std::shared_ptr<FKRelmListener>&,
                               const std::shared_ptr<FKRelmConnection>& newConnection) {
    newConnection->setExportedInterface(
        FKRelmInterface::interfaceWithProtocol(TactoraProtocol::protocol()));
    newConnection->setExportedObject(std::make_shared<Tactora>());
    // Resumed last, so no message is handled before the interface and object are set.
    newConnection->resume();
    return true;
}
