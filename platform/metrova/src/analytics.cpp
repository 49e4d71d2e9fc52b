/*
 * Converts message dictionaries to FKValue payloads and passes them to AnalyticsSendEvent, with
 * the lazy form going through the eager one.
 */
#include "metrova/analytics.h"

#include "metrova/AnalyticsSendEvent.h"
#include "relm/FKRelmArgumentCodec.h"

void analytics_send_event(const char* event_name, relm_object_t payload) {
    if (!event_name || relm_get_type(payload) != RELM_TYPE_DICTIONARY) return;
    FKValue v = FKRelmValueFromMessageValue(payload);
    AnalyticsSendEvent(event_name, *v.asDictionary());
}

bool analytics_send_event_lazy(const char* event_name,
                               const std::function<relm_object_t()>& builder) {
    if (!event_name || !builder) return false;
    relm_object_t payload = builder();
    // Tested here as well because analytics_send_event drops other types without telling its
    // caller, and this result must be false then.
    if (relm_get_type(payload) != RELM_TYPE_DICTIONARY) return false;
    analytics_send_event(event_name, payload);
    return true;
}
