// Analytics submission with message-dictionary payloads, as daemons that speak the message
// service send them. The events join the same journal as AnalyticsSendEvent's.
#pragma once

#include <functional>

#include "relm/relm.h"

// `payload` must be a dictionary; other values send nothing.
void analytics_send_event(const char* event_name, relm_object_t payload);
// Builds the payload only when the event is wanted; false when nothing was sent.
bool analytics_send_event_lazy(const char* event_name,
                               const std::function<relm_object_t()>& builder);
