/*
 * Keeps one Wi-Fi manager client in a slot owned by the caller, building it on first use or on
 * request.
 */
#include "SharedWiFiManagerClient.h"

WiFiManagerClientRef sharedWiFiManagerClientInSlot(WiFiManagerClientRef& slot, bool recreate,
                                                   std::function<void()> restarted) {
    if (!recreate && slot) return slot;
    if (slot) {
        WiFiManagerClientRegisterServerRestartCallback(slot, nullptr);
        WiFiManagerClientUnscheduleFromRunLoop(slot);
        slot.reset();
    }
    slot = WiFiManagerClientCreate();
    // The slot stays null after a failed create, so the next call tries again even without
    // recreate.
    if (!slot) return nullptr;
    WiFiManagerClientRegisterServerRestartCallback(slot, std::move(restarted));
    WiFiManagerClientScheduleWithRunLoop(slot);
    return slot;
}
