// What the older relay service "com.korvane.Padlink.padlinkd" speaks: the ten operations that apps
// (as PKRemoteDaemonProxy) and the media-remote daemon (as the PadlinkDaemon protocol) call, the
// PKDaemonRelmInterface of HID plug-ins, and what the daemon calls on apps (PadlinkClientProtocol)
// and on plug-ins (PKHIDRelmInterface).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "padlink/PKController.h"
#include "relm/FKRelmInterface.h"

// Defines the typed interfaces of the relay service and the encoding of its vector argument. Each
// abstract class lists operations as pure virtual methods, and a static function ties them to
// message names in a protocol object. The same operations class backs three protocols, two
// offering the full set under different names and one offering ping alone, so a single exported
// object can serve every kind of peer. Protocol objects are function-local statics, built on first
// use and then shared by reference.
inline constexpr const char* kPadlinkRelayServiceName = "com.korvane.Padlink.padlinkd";

// A record of four floats; travels as an array of four doubles.
struct PKDVector4 {
    // Starts as all zeros, and the defaulted comparison is exact for each component, with no
    // tolerance.
    double v[4] = {0, 0, 0, 0};
    bool operator==(const PKDVector4&) const = default;
};

// Teaches the argument coding how to carry PKDVector4. Encode and decode must agree on count,
// order and element type, as the array holds no field names.
template <>
struct FKRelmArgumentCodec<PKDVector4> {
    // Appends the components in index order, so {0, -1, 0, 0.5} becomes an array of four doubles
    // in that same order. There is no failure path, hence the unused error argument.
    static relm_object_t encode(const PKDVector4& value, FKErrorPtr*) {
        auto a = relm_array_create();
        for (double d : value.v) relm_array_append_value(a, relm_double_create(d));
        return a;
    }
    // Accepts just an array of exactly four doubles; three elements, five, or an integer among
    // them are refused with an error. Elements are written as they are checked, so if the third is
    // of the wrong type, the first two of out have already changed. The caller should use out only
    // when the result is true.
    static bool decode(const relm_object_t& o, const FKRelmClassList&, PKDVector4& out,
                       FKErrorPtr* e) {
        if (relm_get_type(o) != RELM_TYPE_ARRAY || relm_array_get_count(o) != 4)
            return FKSetError(e, fkrelm_detail::decodeError("record of four floats"));
        for (size_t i = 0; i < 4; ++i) {
            auto d = relm_array_get_value(o, i);
            if (relm_get_type(d) != RELM_TYPE_DOUBLE)
                return FKSetError(e, fkrelm_detail::decodeError("record of four floats"));
            out.v[i] = relm_double_get_value(d);
        }
        return true;
    }
};

using PKControllerRef = std::shared_ptr<const PKController>;

// The ten relay operations.
class PKDRelayOperations : public FKRelmExported {
  public:
    // All the operations are pure virtual, so an object exported to plug-ins must implement the
    // whole set even though their protocol reaches only ping.
    virtual void ping() = 0;
    virtual void addController(PKControllerRef controller, bool forward) = 0;
    virtual void removeController(PKControllerRef controller, bool forward) = 0;
    virtual void controllerWithUDIDSetValue(uint64_t udid, double value, int32_t element,
                                            bool forward) = 0;
    // Takes the vector as one record, whereas the client protocol's controllerWithUDIDSetValues
    // takes four separate doubles, so relaying it means unpacking v[0] to v[3] in order.
    virtual void controllerWithUDIDSetArrayValue(uint64_t udid, PKDVector4 value, int32_t element,
                                                 bool forward) = 0;
    virtual void microControllerWithUDID(uint64_t udid, double x, double y, uint64_t timeStamp,
                                         bool touchDown) = 0;
    virtual void appWillEnterForeground() = 0;
    virtual void appDidEnterBackground() = 0;
    virtual void appWillEnterForegroundWithPID(int32_t pid) = 0;
    virtual void appDidEnterBackgroundWithPID(int32_t pid) = 0;

    // Builds the full table under the given protocol name, so the two full protocols can't drift
    // apart. Each message name has one colon per parameter, for example four in
    // controllerWithUDID:setValue:forElement:forward: for udid, value, element and forward. A
    // changed signature needs its name changed to match, and peers must use the same names.
    static FKRelmProtocol<PKDRelayOperations> makeProtocol(const char* name) {
        using P = PKDRelayOperations;
        return FKRelmProtocol<P>(name)
            .operation<&P::ping>("ping")
            .operation<&P::addController>("addController:forward:")
            .operation<&P::removeController>("removeController:forward:")
            .operation<&P::controllerWithUDIDSetValue>(
                "controllerWithUDID:setValue:forElement:forward:")
            .operation<&P::controllerWithUDIDSetArrayValue>(
                "controllerWithUDID:setArrayValue:forElement:forward:")
            .operation<&P::microControllerWithUDID>(
                "microControllerWithUDID:setDigitizerX:digitizerY:withTimeStamp:touchDown:")
            .operation<&P::appWillEnterForeground>("appWillEnterForeground")
            .operation<&P::appDidEnterBackground>("appDidEnterBackground")
            .operation<&P::appWillEnterForegroundWithPID>("appWillEnterForegroundWithPID:")
            .operation<&P::appDidEnterBackgroundWithPID>("appDidEnterBackgroundWithPID:");
    }
    // The app side's name of the operations.
    static const FKRelmProtocol<PKDRelayOperations>& remoteDaemonProxy() {
        // Each of these functions has its own static, so the app side and the media-remote side
        // get separate protocol objects although the tables are alike.
        static const auto p = makeProtocol("PKRemoteDaemonProxy");
        return p;
    }
    // The media-remote daemon's name of the same operations.
    static const FKRelmProtocol<PKDRelayOperations>& padlinkDaemon() {
        static const auto p = makeProtocol("PadlinkDaemon");
        return p;
    }
    // What HID plug-ins may call: ping only.
    static const FKRelmProtocol<PKDRelayOperations>& daemonRelmInterface() {
        // Built by hand rather than through makeProtocol, which would also open the controller and
        // foreground operations to plug-ins.
        static const auto p = FKRelmProtocol<PKDRelayOperations>("PKDaemonRelmInterface")
                                  .operation<&PKDRelayOperations::ping>("ping");
        return p;
    }
};

// What the daemon sends to apps.
class PadlinkClientProtocol : public FKRelmExported {
  public:
    // These operations carry no forward flag, unlike their relay counterparts.
    virtual void addController(PKControllerRef controller) = 0;
    virtual void removeController(PKControllerRef controller) = 0;
    virtual void controllerWithUDIDSetData(uint64_t udid, FKData data) = 0;
    virtual void controllerWithUDIDSetValue(uint64_t udid, double value, int32_t element) = 0;
    // The four components travel as plain doubles, so this call does not depend on the PKDVector4
    // codec.
    virtual void controllerWithUDIDSetValues(uint64_t udid, double v0, double v1, double v2,
                                             double v3, int32_t element) = 0;
    // Carries no udid, so the receiver can't tell from the arguments which controller is meant;
    // microControllerWithUDID is the form that names it.
    virtual void microControllerWithDigitizerX(double x, double y, uint64_t timeStamp,
                                               bool touchDown) = 0;
    virtual void microControllerWithUDID(uint64_t udid, double x, double y, uint64_t timeStamp,
                                         bool touchDown) = 0;
    virtual void addControllerForBazrinRemote(PKControllerRef controller) = 0;

    static const FKRelmProtocol<PadlinkClientProtocol>& protocol() {
        using P = PadlinkClientProtocol;
        // An operation has to be listed here as well as declared above; a virtual method alone
        // gets no message name in the protocol.
        static const auto p =
            FKRelmProtocol<P>("PadlinkClientProtocol")
                .operation<&P::addController>("addController:")
                .operation<&P::removeController>("removeController:")
                .operation<&P::controllerWithUDIDSetData>("controllerWithUDID:setData:")
                .operation<&P::controllerWithUDIDSetValue>(
                    "controllerWithUDID:setValue:forElement:")
                .operation<&P::controllerWithUDIDSetValues>(
                    "controllerWithUDID:setValue0:setValue1:setValue2:setValue3:forElement:")
                .operation<&P::microControllerWithDigitizerX>(
                    "microControllerWithDigitizerX:withY:withTimeStamp:touchDown:")
                .operation<&P::microControllerWithUDID>(
                    "microControllerWithUDID:setDigitizerX:digitizerY:withTimeStamp:touchDown:")
                .operation<&P::addControllerForBazrinRemote>("addControllerForBazrinRemote:");
        return p;
    }
};

// What the daemon calls on HID plug-ins.
class PKHIDRelmInterface : public FKRelmExported {
  public:
    virtual void ping() = 0;
    // The registry ID comes back through the reply callback and not as a return value, so the
    // caller must carry on from inside that callback.
    virtual void requestServiceWithReply(std::function<void(uint64_t registryID)> reply) = 0;

    static const FKRelmProtocol<PKHIDRelmInterface>& protocol() {
        static const auto p = FKRelmProtocol<PKHIDRelmInterface>("PKHIDRelmInterface")
                                  .operation<&PKHIDRelmInterface::ping>("ping")
                                  .operation<&PKHIDRelmInterface::requestServiceWithReply>(
                                      "requestServiceWithReply:");
        return p;
    }
};
