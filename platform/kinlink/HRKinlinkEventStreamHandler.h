// The device-link event-stream handler: services register a device-link service type with an
// activation block; once the handler is installed as the process's event-stream handler, a
// launch event naming a registered type runs that type's activation block.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKObject.h"

// The launch-event stream the handler listens on.
inline constexpr const char* kHRKinlinkEventStream = "com.korvane.kinlink.matching";
// The device-link service type of the announcement service.
inline constexpr const char* kHRHeraldaKinlinkServiceType = "com.korvane.heralda.kinlink";

class HRKinlinkEventStreamHandler final : public FKObject {
  public:
    // The completion an activation block answers, with the activation's error or none.
    using Completion = std::function<void(FKErrorPtr)>;
    using ActivationBlock = std::function<void(Completion)>;

    HRKinlinkEventStreamHandler() = default;

    // Registers (or replaces) the activation block of a service type.
    void addKinlinkServiceType(const std::string& serviceType, ActivationBlock activationBlock);
    // Registers the announcement service's type, whose activation only logs.
    void addHeraldaKinlinkServiceType();
    // Installs this handler as the process's handler of kHRKinlinkEventStream.
    void setEventStreamHandler();

    // Runs the activation block of the type an event names (RelmEventName); events of other
    // types are logged and dropped. Answers whether a block ran.
    bool handleEvent(const std::string& serviceType);

    std::string className() const override { return "HRKinlinkEventStreamHandler"; }

  private:
    std::mutex mutex_;
    std::map<std::string, ActivationBlock> activations_;
};
