/*
 * Keeps at most one live PKController per device hash, through a process-wide registry of weak
 * pointers, so that decoding a device, creating it and looking it up give the same object while
 * someone holds it. Handlers are installed on that object if its profiles allow the input, and
 * setValue, setMotion and pause deliver to them. Coding carries the hash, vendor name, profiles
 * and remote flag but no handlers, and decoding ends in the same registry.
 */
#include "padlink/PKController.h"

#include <cstring>

namespace {

constexpr uint32_t kAllProfiles = PKProfileGamepad | PKProfileExtendedGamepad | PKProfileMotion;
// Enforced on decoding: a name of 256 bytes passes, one of 257 makes the whole controller fail to
// decode.
constexpr size_t kMaxVendorName = 256;

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}
// Use only with registryLock() held. The pointers are weak so the registry does not keep a
// controller alive; an expired entry stays until its hash is created again.
std::map<uint64_t, std::weak_ptr<PKController>>& registry() {
    static std::map<uint64_t, std::weak_ptr<PKController>> live;
    return live;
}

}  // namespace

// Relies on the order of PKInput: the gamepad inputs come first, up to RightShoulder, and later
// ones belong to the extended profile.
bool PKInputIsGamepad(PKInput input) {
    return int32_t(input) <= int32_t(PKInput::RightShoulder);
}

void PKController::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] { FKRegisterSecureCodingClass<PKController>(kClassName); });
}

std::shared_ptr<PKController> PKController::controllerWithDeviceHash(uint64_t deviceHash,
                                                                     const std::string& vendorName,
                                                                     uint32_t profiles,
                                                                     bool isVLMRemote) {
    registerClass();
    std::lock_guard<std::mutex> guard(registryLock());
    // A new hash gets an empty slot here, which fails to lock just like an expired one, so both
    // cases fall through to creation. When the controller is still live, the vendor name, profiles
    // and remote flag passed in are ignored.
    auto& slot = registry()[deviceHash];
    if (auto live = slot.lock()) return live;
    auto made = std::make_shared<PKController>(deviceHash, vendorName, profiles & kAllProfiles,
                                               isVLMRemote);
    slot = made;
    return made;
}

std::shared_ptr<PKController> PKController::existingControllerWithDeviceHash(uint64_t deviceHash) {
    std::lock_guard<std::mutex> guard(registryLock());
    auto it = registry().find(deviceHash);
    return it == registry().end() ? nullptr : it->second.lock();
}

void PKController::setValueChangedHandler(PKInput input, ValueChangedHandler handler) const {
    if (int32_t(input) < 0 || input >= PKInput::Count) return;
    // A handler for an input the controller's profiles do not cover is dropped silently;
    // hasValueChangedHandler then tells the caller that nothing was installed.
    if (!hasProfile(PKInputIsGamepad(input) ? PKProfileGamepad : PKProfileExtendedGamepad)) return;
    std::lock_guard<std::mutex> guard(mu_);
    // An empty handler removes the entry rather than storing it, so hasValueChangedHandler can go
    // by presence alone.
    if (handler)
        valueHandlers_[input] = std::move(handler);
    else
        valueHandlers_.erase(input);
}

void PKController::setMotionValueChangedHandler(MotionHandler handler) const {
    if (!hasProfile(PKProfileMotion)) return;
    std::lock_guard<std::mutex> guard(mu_);
    motionHandler_ = std::move(handler);
}

void PKController::setControllerPausedHandler(std::function<void()> handler) const {
    std::lock_guard<std::mutex> guard(mu_);
    pauseHandler_ = std::move(handler);
}

bool PKController::hasValueChangedHandler(PKInput input) const {
    std::lock_guard<std::mutex> guard(mu_);
    return valueHandlers_.count(input) != 0;
}

bool PKController::hasMotionValueChangedHandler() const {
    std::lock_guard<std::mutex> guard(mu_);
    return bool(motionHandler_);
}

void PKController::setValue(PKInput input, float value) const {
    ValueChangedHandler h;
    {
        std::lock_guard<std::mutex> guard(mu_);
        auto it = valueHandlers_.find(input);
        // The handler is copied under the lock and called after it is released, so it may install
        // or remove handlers on this controller without deadlocking on mu_.
        if (it != valueHandlers_.end()) h = it->second;
    }
    if (h) h(value);
}

void PKController::setMotion(const PKMotionSample& sample) const {
    MotionHandler h;
    {
        std::lock_guard<std::mutex> guard(mu_);
        h = motionHandler_;
    }
    if (h) h(sample);
}

void PKController::pause() const {
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> guard(mu_);
        h = pauseHandler_;
    }
    if (h) h();
}

std::string PKController::description() const {
    return "<PKController: " + vendorName_ + " hash=" + std::to_string(deviceHash_) +
           (isVLMRemote_ ? " remote" : "") + ">";
}

// Identity is the device hash alone; name and profiles do not count.
bool PKController::isEqual(const FKObject& other) const {
    auto* o = dynamic_cast<const PKController*>(&other);
    return o && o->deviceHash_ == deviceHash_;
}

void PKController::encodeWithCoder(FKCoder& coder) const {
    int64_t hash;
    // The coder takes signed integers, so the bits are copied unchanged: a hash with all 64 bits
    // set travels as -1 and initWithCoder turns it back.
    std::memcpy(&hash, &deviceHash_, sizeof hash);
    coder.encodeInt64(hash, "deviceHash");
    coder.encodeObject(FKValue(vendorName_), "vendorName");
    coder.encodeInt64(int64_t(profiles_), "profiles");
    coder.encodeBool(isVLMRemote_, "isVLMRemote");
}

std::shared_ptr<PKController> PKController::initWithCoder(FKDecoder& decoder) {
    // Hash and profiles are required; a missing vendor name becomes an empty string.
    if (!decoder.containsValueForKey("deviceHash") || !decoder.containsValueForKey("profiles"))
        return nullptr;
    int64_t hash = decoder.decodeInt64ForKey("deviceHash");
    int64_t profiles = decoder.decodeInt64ForKey("profiles");
    // Unlike controllerWithDeviceHash, which masks unknown profile bits away, decoding refuses
    // them, and a negative number too.
    if (profiles < 0 || (uint64_t(profiles) & ~uint64_t(kAllProfiles))) return nullptr;
    std::string vendor;
    if (decoder.containsValueForKey("vendorName")) {
        FKValue v = decoder.decodeObjectOfClass(FKStringClassName, "vendorName");
        if (!v.isString() || v.asString()->size() > kMaxVendorName) return nullptr;
        vendor = *v.asString();
    }
    uint64_t deviceHash;
    std::memcpy(&deviceHash, &hash, sizeof deviceHash);
    // Going through the registry means that a device decoded in a process that already holds it
    // yields the existing object, with its handlers.
    return controllerWithDeviceHash(deviceHash, vendor, uint32_t(profiles),
                                    decoder.decodeBoolForKey("isVLMRemote"));
}
