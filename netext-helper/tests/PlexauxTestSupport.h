// A temporary device root and small waiting helpers for the daemon's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "fundra/DeviceRootTesting.h"
#include "relm/relm.h"
#include "relm/testing/Inbox.h"
#include "relm/testing/SelfExecutable.h"

class TempDeviceRoot : public FKTemporaryDeviceRoot {
  public:
    TempDeviceRoot() : FKTemporaryDeviceRoot("plexaux-test") {}
    // Private values in log lines, and debug lines, for the tests that read them.
    void writeLogConfiguration() const {
        write("etc/log.conf", "private_data = 1\nlevel = debug\n");
    }
    void writeEntitlements(const std::string& json) const {
        write("etc/relm/entitlements.json", json);
    }
};

#ifdef PLEXAUX_PROGRAM
// The daemon on demand for its service and its three streams.
inline constexpr const char* kPlexauxLaunchDescription = R"({
    "Label": "com.korvane.plexaux",
    "Program": ")" PLEXAUX_PROGRAM R"(",
    "Services": ["com.korvane.plexaux"],
    "EventStreams": ["com.korvane.fsvigil.matching", "com.korvane.murmexd.matching",
                     "com.korvane.Manavex.effective-settings.changed"],
    "ThrottleInterval": 0 })";
#endif

// A client connection of a named service that keeps the events it receives.
class ServiceClient {
  public:
    explicit ServiceClient(const char* service)
        : queue_(dispatch_queue_create("test client", nullptr)),
          connection_(relm_connection_create_named_service(service, queue_, 0)) {
        auto events = events_;
        relm_connection_set_event_handler(connection_,
                                          [events](relm_object_t e) { events->put(e); });
        relm_connection_resume(connection_);
    }
    ~ServiceClient() { relm_connection_cancel(connection_); }

    relm_object_t send(const relm_object_t& message) {
        return relm_connection_send_message_with_reply_sync(connection_, message);
    }
    // The next event that is not a reply (messages or errors), if one comes.
    std::optional<relm_object_t> nextEvent(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return events_->takeWithin(limit);
    }
    const relm_connection_t& connection() const { return connection_; }
    // Waits until the events already received have been handed to the inbox. After a round
    // trip, nothing sent before its reply can still be on its way.
    void drain() const {
        dispatch_sync(queue_, [] {});
    }

  private:
    dispatch_queue_t queue_;
    relm_connection_t connection_;
    std::shared_ptr<Inbox<relm_object_t>> events_ = std::make_shared<Inbox<relm_object_t>>();
};

// The "result-code" of a reply, or -1 when the reply is an error or carries none.
inline int64_t resultCode(const relm_object_t& reply) {
    if (!reply || relm_get_type(reply) != RELM_TYPE_DICTIONARY) return -1;
    relm_object_t code = relm_dictionary_get_value(reply, "result-code");
    if (!code || relm_get_type(code) != RELM_TYPE_INT64) return -1;
    return relm_int64_get_value(code);
}

// Waits (bounded) until done() holds.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
