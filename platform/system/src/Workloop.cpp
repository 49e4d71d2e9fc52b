/*
 * Makes a workloop as a plain serial queue with the given label.
 */
#include "system/Workloop.h"

dispatch_workloop_t dispatch_workloop_create(const char* label) {
    return dispatch_queue_create(label, DISPATCH_QUEUE_SERIAL);
}
