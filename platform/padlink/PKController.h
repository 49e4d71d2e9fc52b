// A game controller: its identity (deviceHash, vendor name, whether it is the box's own remote),
// its input profiles (gamepad, extended gamepad, motion) and the handlers that its inputs call
// when their values change.
//
// Controllers travel as secure keyed archives (class "PKController"). Within one process there is
// one live controller per deviceHash: decoding a controller whose device is already known gives
// that same controller, so handlers installed on a decoded controller hear the device's inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fundra/FKKeyedArchiver.h"
#include "fundra/FKObject.h"

// The inputs a controller's profiles have.
enum class PKInput : int32_t {
    // gamepad
    DpadDown,
    DpadRight,
    DpadLeft,
    DpadUp,
    ButtonA,
    ButtonB,
    ButtonX,
    ButtonY,
    LeftShoulder,
    RightShoulder,
    // extendedGamepad
    LeftThumbstickDown,
    LeftThumbstickRight,
    LeftThumbstickLeft,
    LeftThumbstickUp,
    RightThumbstickDown,
    RightThumbstickRight,
    RightThumbstickLeft,
    RightThumbstickUp,
    LeftTrigger,
    RightTrigger,
    RightThumbstickButton,
    LeftThumbstickButton,
    ButtonHome,
    ButtonMenu,
    ButtonOptions,
    Count,
};

// Profile bits.
inline constexpr uint32_t PKProfileGamepad = 0x1;
inline constexpr uint32_t PKProfileExtendedGamepad = 0x2;
inline constexpr uint32_t PKProfileMotion = 0x4;

// Whether an input belongs to the gamepad (else the extended gamepad) profile.
bool PKInputIsGamepad(PKInput input);

struct PKVector3 {
    double x = 0, y = 0, z = 0;
};
struct PKMotionSample {
    PKVector3 gravity;
    PKVector3 userAcceleration;
};

class PKController final : public FKObject {
  public:
    static constexpr const char* kClassName = "PKController";

    // The live controller of the device, made when the process has none yet.
    static std::shared_ptr<PKController> controllerWithDeviceHash(uint64_t deviceHash,
                                                                  const std::string& vendorName,
                                                                  uint32_t profiles,
                                                                  bool isVLMRemote);
    // The live controller of the device, or null.
    static std::shared_ptr<PKController> existingControllerWithDeviceHash(uint64_t deviceHash);
    // Registers the class for secure coding (done once, also by every call above).
    static void registerClass();

    uint64_t deviceHash() const { return deviceHash_; }
    const std::string& vendorName() const { return vendorName_; }
    uint32_t profiles() const { return profiles_; }
    bool hasProfile(uint32_t profile) const { return (profiles_ & profile) != 0; }
    // The box's own remote.
    bool isVLMRemote() const { return isVLMRemote_; }

    using ValueChangedHandler = std::function<void(float value)>;
    using MotionHandler = std::function<void(const PKMotionSample& sample)>;
    // Handlers replace earlier ones; an empty handler removes it. An input of a profile the
    // controller lacks keeps no handler.
    void setValueChangedHandler(PKInput input, ValueChangedHandler handler) const;
    void setMotionValueChangedHandler(MotionHandler handler) const;
    void setControllerPausedHandler(std::function<void()> handler) const;
    bool hasValueChangedHandler(PKInput input) const;
    bool hasMotionValueChangedHandler() const;

    // The device reports new values (drivers call these); each calls its handler, outside the
    // controller's lock. Inputs of profiles the controller lacks are ignored.
    void setValue(PKInput input, float value) const;
    void setMotion(const PKMotionSample& sample) const;
    void pause() const;

    std::string className() const override { return kClassName; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

    void encodeWithCoder(FKCoder& coder) const;
    // Refuses (null) an archive with a missing hash, unknown profile bits or a vendor name
    // longer than 256 bytes.
    static std::shared_ptr<PKController> initWithCoder(FKDecoder& decoder);

    PKController(uint64_t deviceHash, std::string vendorName, uint32_t profiles, bool isVLMRemote)
        : deviceHash_(deviceHash),
          vendorName_(std::move(vendorName)),
          profiles_(profiles),
          isVLMRemote_(isVLMRemote) {}

  private:
    uint64_t deviceHash_;
    std::string vendorName_;
    uint32_t profiles_;
    bool isVLMRemote_;
    mutable std::mutex mu_;
    mutable std::map<PKInput, ValueChangedHandler> valueHandlers_;
    mutable MotionHandler motionHandler_;
    mutable std::function<void()> pauseHandler_;
};
