// The recording app of padlinkd's tests.
#pragma once

#include <sstream>
#include <string>

#include "PadlinkRelayProtocols.h"
#include "relm/testing/Inbox.h"

// An app's side of the relay: every call it receives, as a line of text.
class RecordingApp final : public PadlinkClientProtocol {
  public:
    // A null controller is recorded with hash 0 instead of being dereferenced.
    void addController(PKControllerRef c) override { put("add", c ? c->deviceHash() : 0); }
    void removeController(PKControllerRef c) override { put("remove", c ? c->deviceHash() : 0); }
    void controllerWithUDIDSetData(uint64_t udid, FKData d) override {
        // Records the length, not the bytes: 12 bytes for device 7 give "data 7 12".
        put("data", udid, double(d.size()));
    }
    void controllerWithUDIDSetValue(uint64_t udid, double value, int32_t element) override {
        // The element is written before the value, unlike the argument order: (77, 0.5, 4) becomes
        // "value 77 4 0.5".
        put("value", udid, element, value);
    }
    void controllerWithUDIDSetValues(uint64_t udid, double a, double b, double c, double d,
                                     int32_t element) override {
        put("values", udid, element, a, b, c, d);
    }
    void microControllerWithDigitizerX(double x, double y, uint64_t, bool down) override {
        put("digitizer", x, y, down ? 1 : 0);
    }
    void microControllerWithUDID(uint64_t udid, double x, double y, uint64_t, bool down) override {
        put("touch", udid, x, y, down ? 1 : 0);
    }
    void addControllerForBazrinRemote(PKControllerRef c) override {
        put("bazrin", c ? c->deviceHash() : 0);
    }

    // Filled by the connection's calls and emptied by the test thread in order of arrival, which
    // lets tests prove a call was dropped by taking the next one.
    Inbox<std::string> calls;

  private:
    template <class... A>
    void put(const char* what, A... args) {
        // Default stream formatting applies, so 1.0 appears as "1" and 0.25 as "0.25"; expected
        // strings must follow it.
        std::ostringstream out;
        out << what;
        ((out << ' ' << args), ...);
        calls.put(out.str());
    }
};
