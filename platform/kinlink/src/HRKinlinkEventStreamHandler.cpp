/*
 * Keeps a table from service type to activation block and runs the matching block when a launch
 * event names its type. Types can be added before or after setEventStreamHandler, since the table
 * is searched for each event, under a mutex.
 */
#include "kinlink/HRKinlinkEventStreamHandler.h"

#include <atomic>

#include "relm/relm.h"
#include "system/Log.h"

namespace {

const os_log_t& kinlinkLog() {
    static const os_log_t log = os_log_create("com.korvane.kinlink", "eventStream");
    return log;
}

}  // namespace

void HRKinlinkEventStreamHandler::addKinlinkServiceType(const std::string& serviceType,
                                                        ActivationBlock activationBlock) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        activations_[serviceType] = std::move(activationBlock);
    }
    os_log(kinlinkLog(), "Added Kinlink service type %{public}s", serviceType.c_str());
}

void HRKinlinkEventStreamHandler::addHeraldaKinlinkServiceType() {
    addKinlinkServiceType(kHRHeraldaKinlinkServiceType, [](Completion completion) {
        os_log(kinlinkLog(), "Heralda Kinlink service activated");
        completion(nullptr);
    });
}

void HRKinlinkEventStreamHandler::setEventStreamHandler() {
    // The stream's callback holds only a weak pointer, so it does not keep the handler alive;
    // events after its destruction do nothing. The handler must already be owned by a shared_ptr.
    std::weak_ptr<HRKinlinkEventStreamHandler> weak =
        std::static_pointer_cast<HRKinlinkEventStreamHandler>(shared_from_this());
    relm_set_event_stream_handler(kHRKinlinkEventStream, nullptr, [weak](relm_object_t event) {
        auto self = weak.lock();
        const char* name = relm_dictionary_get_string(event, RELM_EVENT_KEY_NAME);
        if (self) self->handleEvent(name ? name : "");
    });
    os_log(kinlinkLog(), "Listening on event stream %{public}s", kHRKinlinkEventStream);
}

bool HRKinlinkEventStreamHandler::handleEvent(const std::string& serviceType) {
    ActivationBlock block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = activations_.find(serviceType);
        // The block is copied so that it can run after the lock is released. It may then register
        // types itself without deadlocking on the mutex.
        if (it != activations_.end()) block = it->second;
    }
    // An empty block that was registered is treated like an unknown type.
    if (!block) {
        os_log(kinlinkLog(), "No Kinlink service type %{public}s, event dropped",
               serviceType.c_str());
        return false;
    }
    os_log(kinlinkLog(), "Activating Kinlink service type %{public}s", serviceType.c_str());
    // The activation answers once; a second answer is logged and changes nothing.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Captures by value, because the activation may answer after handleEvent has returned.
    block([serviceType, answered](FKErrorPtr error) {
        // exchange sets the flag and returns its old value in one step, so of two answers racing
        // on different threads only one counts.
        if (answered->exchange(true)) {
            os_log_error(kinlinkLog(), "Activation of %{public}s answered twice",
                         serviceType.c_str());
            return;
        }
        if (error)
            os_log_error(kinlinkLog(), "Activation of %{public}s failed: %{public}@",
                         serviceType.c_str(), error);
        else
            os_log(kinlinkLog(), "Activation of %{public}s finished", serviceType.c_str());
    });
    // True means that the block was started, even if it has failed or not yet answered.
    return true;
}
