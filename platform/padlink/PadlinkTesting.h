// Testing face of the game-controller frameworks: publish devices without a driver session.
#pragma once

#include <memory>

#include "padlink/PKController.h"

// Publishes the device as active (no driver owns it).
void PadlinkTestingPublishDevice(const std::shared_ptr<PKController>& device);
// Withdraws every device published through PadlinkTestingPublishDevice.
void PadlinkTestingWithdrawDevices();
