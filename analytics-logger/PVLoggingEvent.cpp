/*
 * Defines the event type strings that open and close a session.
 */
#include "PVLoggingEvent.h"

const char* const kPVLoggingEventTypeStart = "Start";
const char* const kPVLoggingEventTypeEnd = "End";
