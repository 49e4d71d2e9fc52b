// What the daemon's app, driver and haptics services speak.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "padlink/PKController.h"
#include "relm/FKRelmInterface.h"

// Driver plug-ins publish and withdraw their devices and report their inputs.
class PKDriverServerProtocol : public FKRelmExported {
  public:
    // In the daemon's session a null device is ignored, and so is one whose hash is already
    // active.
    virtual void publishDevice(std::shared_ptr<const PKController> device) = 0;
    // Takes effect only for a device this same driver published; another hash is ignored without
    // an answer.
    virtual void withdrawDeviceWithHash(uint64_t deviceHash) = 0;
    // The daemon drops an input outside 0 to PKInput::Count - 1 and narrows the value to float
    // before the controller's handler gets it.
    virtual void deviceWithHash(uint64_t deviceHash, double value, int32_t input) = 0;
    // g is gravity and a is user acceleration, three axes each; the two triples become one
    // PKMotionSample, so a handler gets them together.
    virtual void deviceWithHashSetGravity(uint64_t deviceHash, double gx, double gy, double gz,
                                          double ax, double ay, double az) = 0;
    // Runs the controller's pause handler if one is installed; nothing about the pause is stored.
    virtual void pauseDeviceWithHash(uint64_t deviceHash) = 0;
    // Answers once every earlier message of the connection has been handled.
    virtual void pingWithReply(std::function<void(bool)> reply) = 0;

    // The table pairs each method with its message name; a method added above needs its own
    // operation entry here to be part of the protocol.
    static const FKRelmProtocol<PKDriverServerProtocol>& protocol() {
        using P = PKDriverServerProtocol;
        // Built on the first call and kept for the life of the program, so the returned reference
        // stays valid.
        static const auto p =
            FKRelmProtocol<P>("PKDriverServerProtocol")
                .operation<&P::publishDevice>("publishDevice:")
                .operation<&P::withdrawDeviceWithHash>("withdrawDeviceWithHash:")
                .operation<&P::deviceWithHash>("deviceWithHash:setValue:forInput:")
                .operation<&P::deviceWithHashSetGravity>(
                    "deviceWithHash:setGravityX:gravityY:gravityZ:userAccelerationX:"
                    "userAccelerationY:userAccelerationZ:")
                .operation<&P::pauseDeviceWithHash>("pauseDeviceWithHash:")
                .operation<&P::pingWithReply>("pingWithReply:");
        return p;
    }
};

// Controller apps ask for the active controllers.
class PKAppServerProtocol : public FKRelmExported {
  public:
    // The reply gets the controllers active at the time of the call; later changes need another
    // request.
    virtual void controllersWithReply(
        std::function<void(std::vector<std::shared_ptr<const PKController>>)> reply) = 0;

    static const FKRelmProtocol<PKAppServerProtocol>& protocol() {
        static const auto p =
            FKRelmProtocol<PKAppServerProtocol>("PKAppServerProtocol")
                .operation<&PKAppServerProtocol::controllersWithReply>("controllersWithReply:");
        return p;
    }
};

// Haptics clients.
class PKHapticServerProtocol : public FKRelmExported {
  public:
    virtual void pingWithReply(std::function<void(bool)> reply) = 0;

    static const FKRelmProtocol<PKHapticServerProtocol>& protocol() {
        static const auto p =
            FKRelmProtocol<PKHapticServerProtocol>("PKHapticServerProtocol")
                .operation<&PKHapticServerProtocol::pingWithReply>("pingWithReply:");
        return p;
    }
};
